// The first step's file choice: the page asks the shell what the file is and
// opens the upload form for its type with the file chosen, or lets the user
// pick among several types, or says why it cannot. And the line above the
// form that names the answers which led to it.
"use strict";

const assert = require("node:assert/strict");
const {after, before, describe, test} = require("node:test");
const {Browser, FILES} = require("./harness");

let browser;
before(async () => {
  browser = await Browser.launch();
});
after(async () => {
  await browser?.close();
});

const BACKUP = FILES["backup.enc"];
const OTHER = FILES["other.enc"];
const AES = "Appliance › Trelvik › 8.5.x and newer";
const BF = "Appliance › Ossido; Appliance › Trelvik › 8.3.x or 8.4.x; Linux › Pellix";

const one = (type, answers) => ({verdict: "one", types: [type], answers: [answers], evidence: "test"});
const several = (types, answers) => ({verdict: "several", types, answers, evidence: "test"});
const none = {verdict: "none", types: [], answers: [], evidence: "test"};
const plain = {verdict: "plain", types: [], answers: [], evidence: "test",
  hint: "a plain tar.gz: nothing to decrypt"};
const BINARY_HINT = "looks like a salted stream in binary form; this program reads the base64 form " +
  "(openssl base64 -in FILE -out FILE.b64 converts it)";
const plainRows = (p) => p.page.$$eval("#plain_list .status_row", (rows) => rows.map((row) => ({
  text: row.querySelector(".status_text").textContent,
  buttons: [...row.querySelectorAll(".status_controls button")].map((b) => b.textContent),
})));
const form = (v) => ({form: v.form, prompt: v.prompt, buttons: v.buttons, answers: v.answers, files: v.files});

describe("the first step's file choice", () => {
  test("shows below the three buttons on the first step only", async () => {
    await browser.withPage({start: false}, async (p) => {
      assert.equal((await p.view()).recognise, false, "not before the ready event");
      await p.bridgeReady();
      const v = await p.view();
      assert.equal(v.recognise, true);
      const [buttons, chooser] = await p.page.evaluate(() => [
        document.querySelector("#options button").getBoundingClientRect().bottom,
        document.getElementById("recognise_file").getBoundingClientRect().top]);
      assert.ok(chooser > buttons);
      await p.choose("Appliance");
      assert.equal((await p.view()).recognise, false);
      await p.choose("Back");
      assert.equal((await p.view()).recognise, true);
    });
  });

  test("one type: the form for it opens with the file chosen and says so", async () => {
    await browser.withPage({}, async (p) => {
      await p.pickFilesIn("#recognise_file", ["backup.enc"]);
      assert.deepEqual((await p.stub()).asked, [{path: BACKUP, password: ""}]);
      assert.equal((await p.view()).recogniseMessage, "Recognising backup.enc…");
      await p.recognised(0, one("aes_decrypt", AES));
      const v = await p.view();
      assert.deepEqual(form(v), {form: true, prompt: [], buttons: [], answers: `Recognised: ${AES}`,
        files: ["backup.enc"]});
      assert.equal(v.recognise, false);
      assert.equal(await p.page.$eval("#prompt", (el) => el.innerHTML), "");

      await p.typePassword("pw");
      await p.pressDecrypt();
      assert.deepEqual((await p.sent()).map((m) => m.payload),
          [{type: "aes_decrypt", path: BACKUP, password: "pw"}]);

      // Return still leads to the first step, which reads as before.
      await p.pressReturn();
      const back = await p.view();
      assert.deepEqual([back.chosen, back.prompt, back.buttons, back.form, back.recognise, back.recogniseMessage],
          [null, ["Select the source platform for these logs"], ["Appliance", "Windows", "Linux"], false, true, ""]);
    });
  });

  test("several types: the user picks one of them", async () => {
    await browser.withPage({}, async (p) => {
      await p.pickFilesIn("#recognise_file", ["backup.enc"]);
      await p.recognised(0, several(["aes_decrypt", "bf_decrypt"], [AES, BF]));
      let v = await p.view();
      assert.equal(v.form, false);
      assert.equal(v.recogniseMessage, "backup.enc may be of any of these types; pick one:");
      assert.deepEqual(v.candidates, [AES, BF]);
      await p.page.click("#candidates button:nth-child(2)");
      v = await p.view();
      assert.deepEqual(form(v), {form: true, prompt: [], buttons: [],
        answers: `Picked from the recognised types: ${BF}`, files: ["backup.enc"]});
      await p.pressDecrypt();
      assert.deepEqual((await p.sent()).map((m) => m.payload.type), ["bf_decrypt"]);
    });
  });

  test("without answers from the back-end, the page names the wizard's own ways to the type", async () => {
    await browser.withPage({}, async (p) => {
      await p.pickFilesIn("#recognise_file", ["backup.enc"]);
      await p.recognised(0, {verdict: "several", types: ["bf_decrypt", "tamrel_bf_decrypt", "no_such"]});
      assert.deepEqual((await p.view()).candidates, [
        "Appliance › Trelvik › 8.3.x or 8.4.x; Appliance › Ossido; Linux › Pellix", "Linux › Tamrel"]);
    });
  });

  // What the back-end says -> what the first step then says, in the failure colour.
  const failures = [
    {name: "none of the forms", answer: none,
      text: "backup.enc is not one of the encrypted forms this program reads"},
    {name: "a file that cannot be read", answer: {error: "open backup.enc: permission denied"},
      text: "Error: open backup.enc: permission denied"},
    {name: "types the page does not know", answer: {verdict: "one", types: ["later_decrypt"]},
      text: "backup.enc is not one of the encrypted forms this program reads"},
    {name: "none, with a hint", answer: {...none, alike: [], hint: BINARY_HINT},
      text: `backup.enc ${BINARY_HINT}`},
    {name: "none, with an empty hint", answer: {...none, hint: ""},
      text: "backup.enc is not one of the encrypted forms this program reads"},
    {name: "none, with a hint in markup", answer: {...none, hint: "<b>binary</b> &amp; <i>odd</i>"},
      text: "backup.enc <b>binary</b> &amp; <i>odd</i>"},
  ];
  for (const f of failures) {
    test(`${f.name}: the first step stays and says so`, async () => {
      await browser.withPage({}, async (p) => {
        await p.pickFilesIn("#recognise_file", ["backup.enc"]);
        await p.recognised(0, f.answer);
        const v = await p.view();
        assert.deepEqual([v.form, v.recognise, v.recogniseMessage, v.candidates], [false, true, f.text, []]);
        assert.deepEqual(await p.style("#recognise_message", ["color", "font-weight"]),
            {"color": "rgb(231, 36, 36)", "font-weight": "700"});
      });
    });
  }

  test("several files: the type they share opens the form with all of them", async () => {
    await browser.withPage({}, async (p) => {
      await p.pickFilesIn("#recognise_file", ["backup.enc", "other.enc"]);
      assert.deepEqual((await p.stub()).asked.map((a) => a.path), [BACKUP, OTHER]);
      await p.recognised(1, several(["aes_decrypt", "bf_decrypt"], [AES, BF]));
      assert.equal((await p.view()).form, false, "waits for every answer");
      await p.recognised(0, one("aes_decrypt", AES));
      const v = await p.view();
      assert.deepEqual(form(v), {form: true, prompt: [], buttons: [], answers: `Recognised: ${AES}`,
        files: ["backup.enc", "other.enc"]});
    });
  });

  test("several files of different types: the first step says so", async () => {
    await browser.withPage({}, async (p) => {
      await p.pickFilesIn("#recognise_file", ["backup.enc", "other.enc"]);
      await p.recognised(0, one("aes_decrypt", AES));
      await p.recognised(1, one("bfw_decrypt", "Windows"));
      const v = await p.view();
      assert.deepEqual([v.form, v.recogniseMessage],
          [false, "These files are not all of one type: choose the files of one type at a time"]);
    });
  });

  test("a plain tar.gz: nothing to decrypt, and its row offers to look inside it as it is", async () => {
    await browser.withPage({look: true}, async (p) => {
      await p.pickFilesIn("#recognise_file", ["backup.enc"]);
      await p.recognised(0, plain);
      const v = await p.view();
      assert.deepEqual([v.form, v.recognise, v.recogniseMessage, v.candidates], [false, true, "", []]);
      assert.deepEqual(await plainRows(p), [{text: "backup.enc: a plain tar.gz: nothing to decrypt",
        buttons: ["Show in folder", "Copy path", "Show contents"]}]);
      await p.page.click("#plain_list button.look");
      await p.settle();
      assert.deepEqual((await p.page.evaluate(() => window.__stub.look.calls))[0], ["contents", BACKUP, 500]);
    });
  });

  test("a plain tar.gz among encrypted files: its row, and the others' type to press", async () => {
    await browser.withPage({look: true}, async (p) => {
      await p.pickFilesIn("#recognise_file", ["backup.enc", "other.enc"]);
      await p.recognised(0, one("aes_decrypt", AES));
      await p.recognised(1, plain);
      const v = await p.view();
      assert.deepEqual([v.form, v.recogniseMessage, v.candidates],
          [false, "The other files may be decrypted as:", [AES]]);
      assert.deepEqual((await plainRows(p)).map((row) => row.text), ["other.enc: a plain tar.gz: nothing to decrypt"]);
      await p.page.click("#candidates button");
      assert.deepEqual(form(await p.view()), {form: true, prompt: [], buttons: [],
        answers: `Picked from the recognised types: ${AES}`, files: ["backup.enc"]});
    });
  });

  test("an answer that comes after the user moved on changes nothing", async () => {
    await browser.withPage({}, async (p) => {
      await p.pickFilesIn("#recognise_file", ["backup.enc"]);
      await p.choose("Linux");
      await p.recognised(0, one("aes_decrypt", AES));
      const v = await p.view();
      assert.deepEqual([v.form, v.prompt], [false, ["Tamrel or Pellix configuploader?"]]);
    });
  });
});

describe("drops on the wizard", () => {
  test("a file dropped on the first step is recognised", async () => {
    await browser.withPage({}, async (p) => {
      assert.deepEqual(await p.drop("#options", ["other.enc"]), {accepted: true, handled: true});
      assert.deepEqual((await p.stub()).asked, [{path: OTHER, password: ""}]);
      await p.recognised(0, one("bfw_decrypt", "Windows"));
      assert.deepEqual(form(await p.view()), {form: true, prompt: [], buttons: [],
        answers: "Recognised: Windows", files: ["other.enc"]});
    });
  });

  test("a drop on a later step goes back to the first step and recognises it", async () => {
    await browser.withPage({}, async (p) => {
      await p.walk(["Appliance", "Trelvik"]);
      await p.drop("#prompt", ["backup.enc"]);
      const v = await p.view();
      assert.deepEqual([v.chosen, v.buttons, v.recogniseMessage],
          [null, ["Appliance", "Windows", "Linux"], "Recognising backup.enc…"]);
      assert.equal((await p.stub()).asked.length, 1);
    });
  });

  test("a dropped file whose path the shell could not learn is not asked about", async () => {
    await browser.withPage({}, async (p) => {
      await p.drop("#wrapper", ["nowhere.enc"]);
      const v = await p.view();
      assert.equal(v.recogniseMessage, "Choose the file with the Choose File button");
      assert.deepEqual((await p.stub()).asked, []);
    });
  });

  test("before the ready event a drop does nothing", async () => {
    await browser.withPage({start: false}, async (p) => {
      await p.drop("#wrapper", ["backup.enc"]);
      assert.deepEqual((await p.stub()).asked, []);
      assert.equal((await p.view()).recogniseMessage, "");
    });
  });
});

describe("the line that names the answers", () => {
  const paths = [
    {answers: ["Appliance", "Trelvik", "8.2.x or earlier"], line: "Your answers: Appliance › Trelvik › 8.2.x or earlier"},
    {answers: ["Appliance", "Back", "Linux", "Tamrel"], line: "Your answers: Linux › Tamrel"},
    {answers: ["Windows"], line: "Your answers: Windows"},
  ];
  for (const c of paths) {
    test(`[${c.answers.join(", ")}]`, async () => {
      await browser.withPage({}, async (p) => {
        await p.walk(c.answers);
        const v = await p.view();
        assert.equal(v.answers, c.line);
        // It lies inside the form's box, and the prompt stays empty.
        assert.equal(await p.page.$eval("#answers", (el) => el.parentElement.id), "upload_wrapper");
        assert.deepEqual(v.prompt, []);
      });
    });
  }

  test("Return and another way: the line follows the new answers", async () => {
    await browser.withPage({}, async (p) => {
      await p.walk(["Windows"]);
      await p.pressReturn();
      await p.walk(["Appliance", "Ossido"]);
      assert.equal((await p.view()).answers, "Your answers: Appliance › Ossido");
    });
  });
});

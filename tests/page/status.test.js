// The status list: several files at once, one row per file with its own
// progress, Cancel and outcome; the actions on a result; files dropped on the
// form; the keyboard; the form at the window's smallest size.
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

const WAIT = "Decrypting. Please wait.";
const PATH_UNKNOWN = "Choose the file with the Choose File button";
const BACKUP = FILES["backup.enc"];
const OTHER = FILES["other.enc"];
const THIRD = FILES["third.enc"];
const RUNNING = ["[bar]", "0%", "Cancel"];
const ACTIONS = ["Show in folder", "Copy path"];

const success = (output) => ({name: "msg_payload.callback", payload: {output, errorMsg: ""}});
const row = (r) => [r.name, r.success || r.fail, r.controls];

describe("several files", () => {
  test("one request per file, each row with its name, progress and outcome", async () => {
    await browser.withPage({}, async (p) => {
      await p.walk(["Linux", "Pellix"]);
      await p.pickFile("backup.enc", "other.enc", "third.enc");
      await p.typePassword("pw");
      await p.pressDecrypt();
      assert.deepEqual((await p.sent()).map((m) => m.payload),
          [BACKUP, OTHER, THIRD].map((path) => ({type: "bf_decrypt", path, password: "pw"})));
      let v = await p.view();
      assert.deepEqual(v.rows.map(row), [
        ["backup.enc", WAIT, RUNNING], ["other.enc", WAIT, RUNNING], ["third.enc", WAIT, RUNNING]]);

      // Each request keeps its own progress.
      await p.progress(OTHER, 512, 1024);
      await p.progress(THIRD, 3, 1000);
      await p.progress(BACKUP, 999, 1000);
      await p.progress("C:\\cases\\unknown.enc", 1, 2);
      v = await p.view();
      assert.deepEqual(v.rows.map((r) => r.controls[1]), ["99%", "50%", "0%"]);
      const bars = await p.page.$$eval(".progress_bar", (els) => els.map((el) =>
        [el.getAttribute("aria-valuenow"), Math.round(el.firstChild.getBoundingClientRect().width)]));
      assert.deepEqual(bars, [["99", 198], ["50", 100], ["0", 0]]);

      // Replies in any order, each to its own row; a success takes its file
      // out of the chooser, a failure leaves it chosen for another try.
      await p.reply(1, {name: "error", payload: "Wrong password or damaged file"});
      await p.reply(2, success("C:\\cases\\decrypted_third.tar.gz"));
      v = await p.view();
      assert.deepEqual(v.rows.map(row), [
        ["backup.enc", WAIT, ["[bar]", "99%", "Cancel"]],
        ["other.enc", "Error: Wrong password or damaged file", []],
        ["third.enc", "File saved to: C:\\cases\\decrypted_third.tar.gz", ACTIONS],
      ]);
      assert.deepEqual(v.files, ["backup.enc", "other.enc"]);

      // The next press clears the ended rows; the running one stays.
      await p.pressDecrypt();
      v = await p.view();
      assert.deepEqual(v.rows.map((r) => [r.name, r.success || r.fail]), [
        ["backup.enc", WAIT],
        ["backup.enc", "A decryption of this file is already running"],
        ["other.enc", WAIT],
      ]);
      assert.deepEqual((await p.sent()).slice(3).map((m) => m.payload.path), [OTHER]);
    });
  });

  test("the rows keep today's colours and sizes", async () => {
    await browser.withPage({}, async (p) => {
      await p.walk(["Windows"]);
      await p.pickFile("backup.enc", "other.enc");
      await p.pressDecrypt();
      await p.reply(0, success("out"));
      await p.reply(1, {name: "error", payload: "bad"});
      const look = ["color", "font-weight", "font-size", "font-family"];
      const [good, bad] = await p.page.$$eval(".status_row", (rows) => rows.map((r) =>
        r.querySelector(r.querySelector(".success_message").textContent ? ".success_message" : ".fail_message")));
      assert.ok(good && bad);
      assert.deepEqual(await p.style(".status_row:nth-child(2) .success_message", look),
          await p.style("#success_message", look));
      assert.deepEqual(await p.style(".status_row:nth-child(2) .fail_message", look),
          await p.style("#fail_message", look));
      assert.deepEqual(await p.style(".status_row:nth-child(2) .success_message", ["color", "font-size"]),
          {"color": "rgb(0, 110, 0)", "font-size": "14px"});
      assert.deepEqual(await p.style(".status_row:nth-child(2) .fail_message", ["color", "font-weight"]),
          {"color": "rgb(231, 36, 36)", "font-weight": "700"});
    });
  });

  test("with one file the status reads as it always did: no name, the same texts", async () => {
    await browser.withPage({}, async (p) => {
      await p.walk(["Windows"]);
      await p.pickFile("backup.enc");
      await p.pressDecrypt();
      const text = () => p.page.$eval("#status_list", (el) => el.querySelector(".status_text").innerText);
      assert.equal(await text(), WAIT);
      await p.reply(0, success("C:\\cases\\decrypted_backup.tar.gz"));
      assert.equal(await text(), "File saved to: C:\\cases\\decrypted_backup.tar.gz");
      assert.equal((await p.view()).file, 0);
    });
  });

  // One file -> the status paragraph as the page has always had it: its two
  // spans, found by their ids, one of them holding the text, and nothing
  // else in the status area but the request's controls.
  const single = [
    {name: "running", press: true, reply: undefined, success: WAIT, fail: "", controls: RUNNING},
    {name: "saved", press: true, reply: success("C:\\cases\\decrypted_backup.tar.gz"),
      success: "File saved to: C:\\cases\\decrypted_backup.tar.gz", fail: "", controls: ACTIONS},
    {name: "failed", press: true, reply: {name: "error", payload: "Failed reading the salt: EOF"},
      success: "", fail: "Error: Failed reading the salt: EOF", controls: []},
    {name: "no file", press: false, success: "", fail: "No file selected", controls: []},
  ];
  for (const c of single) {
    test(`one file, ${c.name}: its status is in #success_message and #fail_message`, async () => {
      await browser.withPage({}, async (p) => {
        await p.walk(["Windows"]);
        if (c.press) await p.pickFile("backup.enc");
        await p.pressDecrypt();
        if (c.reply) await p.reply(0, c.reply);
        const area = await p.page.evaluate(() => {
          const message = document.getElementById("status_message");
          return {
            spans: [...message.children].map((el) => `${el.tagName}#${el.id}`),
            success: document.getElementById("success_message").textContent,
            fail: document.getElementById("fail_message").textContent,
            // Everything the status area reads, the controls aside.
            text: [...document.querySelectorAll("#status_list .status_text")].map((el) => el.innerText),
            controls: [...document.querySelectorAll("#status_list .status_controls > :is(button, .progress_percent)")]
                .map((el) => el.textContent),
          };
        });
        assert.deepEqual(area, {
          spans: ["SPAN#success_message", "SPAN#fail_message"],
          success: c.success, fail: c.fail, text: [c.success || c.fail],
          controls: c.controls.filter((label) => label !== "[bar]"),
        });
      });
    });
  }

  test("two files: a named row each, the first in the page's spans; then one file again, unnamed", async () => {
    await browser.withPage({}, async (p) => {
      await p.walk(["Windows"]);
      await p.pickFile("backup.enc", "other.enc");
      await p.pressDecrypt();
      await p.reply(1, {name: "error", payload: "bad"});
      const v = await p.view();
      assert.deepEqual([v.success, v.fail], [WAIT, ""]);
      assert.deepEqual(v.rows.map(row), [["backup.enc", WAIT, RUNNING], ["other.enc", "Error: bad", []]]);

      // Once only one file shows, it shows without its name.
      await p.reply(0, success("C:\\cases\\decrypted_backup.tar.gz"));
      await p.pickFile("other.enc");
      await p.pressDecrypt();
      const again = await p.view();
      assert.deepEqual([again.success, again.fail, again.rows.map(row)],
          [WAIT, "", [[null, WAIT, RUNNING]]]);
    });
  });

  test("Cancel asks the shell to cancel that request; its reply ends the row", async () => {
    await browser.withPage({}, async (p) => {
      await p.walk(["Windows"]);
      await p.pickFile("backup.enc", "other.enc");
      await p.pressDecrypt();
      await p.page.click(".status_row:nth-child(2) .cancel");
      assert.deepEqual((await p.stub()).cancelled, [OTHER]);
      await p.reply(1, {name: "error", payload: "Decryption cancelled"});
      const v = await p.view();
      assert.deepEqual(v.rows.map(row), [
        ["backup.enc", WAIT, RUNNING],
        ["other.enc", "Error: Decryption cancelled", []],
      ]);
    });
  });

  test("Show in folder and Copy path hand the bare output path to the shell", async () => {
    await browser.withPage({}, async (p) => {
      await p.walk(["Windows"]);
      await p.pickFile("backup.enc");
      await p.pressDecrypt();
      await p.reply(0, success("C:\\cases\\decrypted_backup.tar.gz"));
      const press = async (label) => {
        await p.page.evaluate((l) => [...document.querySelectorAll(".status_controls button")]
            .find((b) => b.textContent === l).click(), label);
        await p.settle();
      };
      await press("Show in folder");
      await press("Copy path");
      const stub = await p.stub();
      assert.deepEqual([stub.shown, stub.copied],
          [["C:\\cases\\decrypted_backup.tar.gz"], ["C:\\cases\\decrypted_backup.tar.gz"]]);
      assert.equal(await p.page.$eval(".action_note", (el) => el.textContent), "Path copied");

      await p.page.evaluate(() => (window.__stub.actionResult = false));
      await press("Show in folder");
      assert.equal(await p.page.$eval(".action_note", (el) => el.textContent),
          "The folder cannot be opened");
      // The page itself never gets the path on the clipboard.
      assert.equal(stub.sent.length, 1);
    });
  });
});

describe("drops on the form", () => {
  test("dropped files are chosen, in the drop's order", async () => {
    await browser.withPage({}, async (p) => {
      await p.walk(["Windows"]);
      await p.pickFile("third.enc");
      const outcome = await p.drop("#password", ["other.enc", "backup.enc"]);
      assert.deepEqual(outcome, {accepted: true, handled: true});
      assert.deepEqual((await p.view()).files, ["other.enc", "backup.enc"]);
      await p.pressDecrypt();
      assert.deepEqual((await p.sent()).map((m) => m.payload.path), [OTHER, BACKUP]);
    });
  });

  test("a file whose path the shell could not learn is never sent", async () => {
    await browser.withPage({}, async (p) => {
      await p.walk(["Windows"]);
      await p.drop("#in_file", ["nowhere.enc"]);
      let v = await p.view();
      assert.deepEqual({fail: v.fail, files: v.files}, {fail: PATH_UNKNOWN, files: []});

      // With one it knows, that one is chosen and the other named as left out.
      await p.drop("#upload_wrapper", ["nowhere.enc", "backup.enc"]);
      v = await p.view();
      assert.deepEqual({fail: v.fail, files: v.files}, {fail: PATH_UNKNOWN, files: ["backup.enc"]});
      await p.pressDecrypt();
      assert.deepEqual((await p.sent()).map((m) => m.payload.path), [BACKUP]);
    });
  });

  test("a file without a path that reaches Decrypt gets a row that says so", async () => {
    await browser.withPage({}, async (p) => {
      await p.walk(["Windows"]);
      await p.page.$eval("#in_file", (input) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File(["x"], "nowhere.enc"));
        input.files = transfer.files;
      });
      await p.pressDecrypt();
      assert.deepEqual((await p.view()).fail, PATH_UNKNOWN);
      assert.deepEqual(await p.sent(), []);
    });
  });

  test("a text dragged over the page keeps its own meaning", async () => {
    await browser.withPage({}, async (p) => {
      await p.walk(["Windows"]);
      const outcome = await p.page.$eval("#password", (el) => {
        const transfer = new DataTransfer();
        transfer.setData("text/plain", "typed");
        const over = new DragEvent("dragover", {dataTransfer: transfer, bubbles: true, cancelable: true});
        el.dispatchEvent(over);
        return over.defaultPrevented;
      });
      assert.equal(outcome, false);
    });
  });
});

describe("keyboard", () => {
  // Every control that Tab reaches in a state, with its focus ring.
  async function tabStops(p, count) {
    const stops = [];
    for (let i = 0; i < count; i++) {
      await p.page.keyboard.press("Tab");
      stops.push(await p.page.evaluate(() => {
        const el = document.activeElement;
        const cs = getComputedStyle(el);
        return {
          label: el.id || el.textContent || el.value,
          ring: cs.outlineStyle === "none" ? null : `${cs.outlineWidth} ${cs.outlineStyle} ${cs.outlineColor}`,
        };
      }));
    }
    return stops;
  }
  const RING = "2px solid rgb(50, 54, 63)";

  test("Tab reaches every control of each state, each with a visible ring", async () => {
    await browser.withPage({}, async (p) => {
      let stops = await tabStops(p, 4);
      assert.deepEqual(stops.map((s) => s.label), ["Appliance", "Windows", "Linux", "recognise_file"]);
      for (const stop of stops) assert.equal(stop.ring, RING, stop.label);

      await p.walk(["Windows"]);
      await p.pickFile("backup.enc", "other.enc");
      await p.pressDecrypt();
      await p.reply(0, success("out"));
      await p.page.mouse.click(1, 1);  // Tab starts again from the top
      stops = await tabStops(p, 7);
      assert.deepEqual(stops.map((s) => s.label),
          ["in_file", "password", "goDecrypt", "Show in folder", "Copy path", "Cancel", "Return"]);
      for (const stop of stops) assert.equal(stop.ring, RING, stop.label);
    });
  });

  test("Enter and Space walk the wizard, decrypt, and act on the result", async () => {
    await browser.withPage({}, async (p) => {
      const {keyboard} = p.page;
      await keyboard.press("Tab");          // Appliance
      await keyboard.press("Enter");
      // The step's buttons are new: the keyboard goes on from the first of them.
      assert.equal(await p.page.evaluate(() => document.activeElement.textContent), "Trelvik");
      await keyboard.press("Space");        // Trelvik
      await keyboard.press("Tab");
      await keyboard.press("Enter");        // 8.3.x or 8.4.x
      assert.equal(await p.page.evaluate(() => document.activeElement.id), "in_file");
      assert.equal((await p.view()).answers, "Your answers: Appliance › Trelvik › 8.3.x or 8.4.x");

      await p.pickFile("backup.enc");
      await keyboard.press("Tab");          // the password field
      await keyboard.type("pw");
      await keyboard.press("Tab");          // Decrypt
      await keyboard.press("Space");
      assert.deepEqual((await p.sent()).map((m) => m.payload),
          [{type: "bf_decrypt", path: BACKUP, password: "pw"}]);
      await keyboard.press("Tab");          // Cancel
      await keyboard.press("Enter");
      assert.deepEqual((await p.stub()).cancelled, [BACKUP]);
      await p.reply(0, success("out"));
      // Cancel is gone; the keyboard goes on from the row to its actions.
      assert.equal(await p.page.evaluate(() => document.activeElement.textContent), "Show in folder");
      await keyboard.press("Tab");
      await keyboard.press("Enter");        // Copy path
      await p.settle();
      assert.deepEqual((await p.stub()).copied, ["out"]);
      await keyboard.press("Tab");          // Return
      await keyboard.press("Space");
      assert.equal((await p.view()).form, false);
      assert.equal(await p.page.evaluate(() => document.activeElement.textContent), "Appliance");
    });
  });

  test("the file chooser's button is drawn in the page's font", async () => {
    await browser.withPage({}, async (p) => {
      await p.walk(["Windows"]);
      await p.settle();
      const button = await p.page.$eval("#in_file", (el) => {
        const cs = getComputedStyle(el, "::file-selector-button");
        return {family: cs.fontFamily, size: cs.fontSize, colour: cs.color};
      });
      assert.deepEqual(button, {family: "\"Open Sans\", sans-serif", size: "18px", colour: "rgb(50, 54, 63)"});
      // Every glyph of the input, its button's label included, is Open Sans.
      const cdp = await p.page.createCDPSession();
      await cdp.send("DOM.enable");
      await cdp.send("CSS.enable");
      const {root} = await cdp.send("DOM.getDocument");
      const {nodeId} = await cdp.send("DOM.querySelector", {nodeId: root.nodeId, selector: "#in_file"});
      const {fonts} = await cdp.send("CSS.getPlatformFontsForNode", {nodeId});
      assert.deepEqual(fonts.map((f) => f.familyName), ["Open Sans"]);
      await cdp.detach();
    });
  });
});

describe("a small window", () => {
  // 640 by 480 less a menu bar.
  const SMALL = {width: 640, height: 455};

  test("the form and three running rows fit without scrolling", async () => {
    await browser.withPage({viewport: SMALL}, async (p) => {
      await p.walk(["Appliance", "Trelvik", "8.5.x and newer"]);
      await p.pickFile("backup.enc", "other.enc", "third.enc");
      await p.pressDecrypt();
      await p.reply(0, success("C:\\cases\\decrypted_backup.tar.gz"));
      const fit = await p.page.evaluate(() => {
        const box = document.getElementById("wrapper").getBoundingClientRect();
        const ret = document.querySelector("#return button").getBoundingClientRect();
        return {top: box.top, bottom: box.bottom, returnBottom: ret.bottom, inner: innerHeight,
          scroll: document.scrollingElement.scrollHeight};
      });
      assert.ok(fit.top >= 0 && fit.bottom <= SMALL.height && fit.returnBottom <= fit.bottom, JSON.stringify(fit));
      assert.equal(fit.scroll, SMALL.height);
    });
  });

  test("the first step with the file choice fits too", async () => {
    await browser.withPage({viewport: SMALL}, async (p) => {
      await p.pickFilesIn("#recognise_file", ["backup.enc"]);
      await p.recognised(0, {verdict: "several", types: ["aes_decrypt", "bf_decrypt"], answers: [], evidence: ""});
      const bottom = await p.page.$eval("#wrapper", (el) => el.getBoundingClientRect().bottom);
      assert.ok(bottom <= SMALL.height, `${bottom}`);
    });
  });

  for (const viewport of [{width: 800, height: 527}, SMALL]) {
    test(`nothing moves when the first status appears (${viewport.width} by ${viewport.height})`, async () => {
      await browser.withPage({viewport}, async (p) => {
        await p.walk(["Windows"]);
        const place = () => p.page.evaluate(() => [
          document.getElementById("wrapper").getBoundingClientRect().toJSON(),
          document.getElementById("goDecrypt").getBoundingClientRect().top,
          document.querySelector("#return button").getBoundingClientRect().top]);
        const empty = await place();
        await p.pressDecrypt();  // "No file selected"
        assert.deepEqual(await place(), empty);
        await p.pickFile("backup.enc");
        await p.pressDecrypt();  // "Decrypting. Please wait." and the bar
        assert.deepEqual(await place(), empty);
        await p.reply(0, {name: "error", payload: "bad"});
        assert.deepEqual(await place(), empty);
        await p.pressDecrypt();
        await p.reply(1, success("C:\\cases\\decrypted_backup.tar.gz"));
        assert.deepEqual(await place(), empty);
      });
    });
  }
});

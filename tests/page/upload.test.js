// The upload form: the request that Decrypt sends, the reply rule, the status
// texts, the fields kept or cleared, and one request per input at a time.
"use strict";

const assert = require("node:assert/strict");
const {after, before, describe, test} = require("node:test");
const {Browser} = require("./harness");

let browser;
before(async () => {
  browser = await Browser.launch();
});
after(async () => {
  await browser?.close();
});

const BACKUP = "C:\\cases\\backup.enc";
const OTHER = "C:\\cases\\other.enc";
const WAIT = "Decrypting. Please wait.";
const RUNNING = "A decryption of this file is already running";
const AES = ["Appliance", "Trelvik", "8.5.x and newer"];

const request = (type, path, password) => ({name: "msg_payload", payload: {type, path, password}});
const success = (output) => ({name: "msg_payload.callback", payload: {output, errorMsg: ""}});
const status = (v) => ({success: v.success, fail: v.fail});

describe("Decrypt", () => {
  test("without a file shows only \"No file selected\" and sends nothing", async () => {
    await browser.withPage({}, async (p) => {
      await p.walk(AES);
      await p.typePassword("secret");
      await p.pressDecrypt();
      assert.deepEqual(status(await p.view()), {success: "", fail: "No file selected"});
      assert.deepEqual(await p.sent(), []);
    });
  });

  test("sends the type, the full path and the password as typed", async () => {
    const passwords = ["", " ", "pa ss<wörd>\""];
    await browser.withPage({}, async (p) => {
      await p.walk(["Linux", "Tamrel"]);
      for (const [i, password] of passwords.entries()) {
        await p.pickFile("backup.enc");
        await p.page.$eval("#password", (el, v) => { el.value = v; }, password);
        await p.pressDecrypt();
        assert.deepEqual((await p.sent())[i], request("tamrel_bf_decrypt", BACKUP, password));
        assert.deepEqual(status(await p.view()), {success: WAIT, fail: ""});
        await p.reply(i, success("out"));
      }
    });
  });

  test("Enter in the password field presses Decrypt and never submits the form", async () => {
    await browser.withPage({}, async (p) => {
      await p.walk(["Windows"]);
      const url = p.page.url();
      await p.page.focus("#password");
      await p.page.keyboard.press("Enter");
      assert.deepEqual(status(await p.view()), {success: "", fail: "No file selected"});

      await p.pickFile("backup.enc");
      await p.page.type("#password", "k3y");
      await p.page.keyboard.press("Enter");
      await p.settle();
      assert.deepEqual(await p.sent(), [request("bfw_decrypt", BACKUP, "k3y")]);
      assert.equal(p.page.url(), url);
      assert.equal((await p.view()).form, true);
    });
  });

  test("choosing a type, Return, another type: one request, for the second type", async () => {
    await browser.withPage({}, async (p) => {
      await p.walk(["Windows"]);
      await p.pressReturn();
      await p.walk(["Appliance", "Ossido"]);
      await p.pickFile("backup.enc");
      await p.pressDecrypt();
      assert.deepEqual(await p.sent(), [request("bf_decrypt", BACKUP, "")]);
    });
  });
});

describe("replies", () => {
  // The reply -> what the status shows and which fields keep their contents.
  const replies = [
    {name: "success", reply: success("C:\\cases\\decrypted_backup.tar.gz"),
      view: {success: "File saved to: C:\\cases\\decrypted_backup.tar.gz", fail: "", file: 0, password: "pw"}},
    {name: "error", reply: {name: "error", payload: "Failed reading the salt: EOF"},
      view: {success: "", fail: "Error: Failed reading the salt: EOF", file: 1, password: "pw"}},
    {name: "another name", reply: {name: "msg_payload.cb", payload: "odd"},
      view: {success: "", fail: "Error: odd", file: 1, password: "pw"}},
    {name: "a success name in other case", reply: {name: "MSG_PAYLOAD.CALLBACK", payload: "x"},
      view: {success: "", fail: "Error: x", file: 1, password: "pw"}},
    {name: "the empty reply", reply: undefined,
      view: {success: WAIT, fail: "", file: 1, password: "pw"}},
  ];
  for (const c of replies) {
    test(`${c.name}`, async () => {
      await browser.withPage({}, async (p) => {
        await p.walk(AES);
        await p.pickFile("backup.enc");
        await p.typePassword("pw");
        await p.pressDecrypt();
        await p.reply(0, c.reply);
        const v = await p.view();
        assert.deepEqual({success: v.success, fail: v.fail, file: v.file, password: v.password}, c.view);
      });
    });
  }

  test("after a success the next press shows \"No file selected\"", async () => {
    await browser.withPage({}, async (p) => {
      await p.walk(["Windows"]);
      await p.pickFile("backup.enc");
      await p.pressDecrypt();
      await p.reply(0, success("out"));
      await p.pressDecrypt();
      assert.deepEqual(status(await p.view()), {success: "", fail: "No file selected"});
      assert.equal((await p.sent()).length, 1);
    });
  });

  test("after an error the next press sends the same file again", async () => {
    await browser.withPage({}, async (p) => {
      await p.walk(["Windows"]);
      await p.pickFile("backup.enc");
      await p.typePassword("wrong");
      await p.pressDecrypt();
      await p.reply(0, {name: "error", payload: "bad"});
      await p.typePassword("right");
      await p.pressDecrypt();
      assert.deepEqual(await p.sent(),
          [request("bfw_decrypt", BACKUP, "wrong"), request("bfw_decrypt", BACKUP, "right")]);
      assert.deepEqual(status(await p.view()), {success: WAIT, fail: ""});
    });
  });

  test("a request running at Return keeps its row; its late reply shows until the next Decrypt", async () => {
    await browser.withPage({}, async (p) => {
      await p.walk(["Windows"]);
      await p.pickFile("backup.enc");
      await p.typePassword("pw");
      await p.pressDecrypt();
      await p.pressReturn();
      let v = await p.view();
      // The fields are cleared; the running request keeps its progress and Cancel.
      assert.deepEqual({...status(v), file: v.file, password: v.password, form: v.form},
          {success: WAIT, fail: "", file: 0, password: "", form: false});
      assert.deepEqual(v.rows[0].controls, ["[bar]", "0%", "Cancel"]);

      await p.reply(0, {name: "error", payload: "late"});
      assert.deepEqual(status(await p.view()), {success: "", fail: "Error: late"});
      await p.walk(["Linux", "Pellix"]);
      v = await p.view();
      assert.deepEqual({...status(v), form: v.form}, {success: "", fail: "Error: late", form: true});
      await p.pressDecrypt();
      v = await p.view();
      assert.deepEqual({...status(v), rows: v.rows.length}, {success: "", fail: "No file selected", rows: 0});
    });
  });

  test("Return clears both fields and the status", async () => {
    await browser.withPage({}, async (p) => {
      await p.walk(["Windows"]);
      await p.pressDecrypt();
      await p.pickFile("backup.enc");
      await p.typePassword("pw");
      await p.pressReturn();
      await p.walk(["Windows"]);
      const v = await p.view();
      assert.deepEqual({...status(v), file: v.file, password: v.password},
          {success: "", fail: "", file: 0, password: ""});
    });
  });

  test("status texts are inserted as plain text", async () => {
    const texts = [
      {reply: {name: "error", payload: "<img src=x onerror=\"window.__xss=1\">"},
        span: "#fail_message", text: "Error: <img src=x onerror=\"window.__xss=1\">"},
      {reply: success("C:\\<b>bold</b>&amp;.tar.gz"),
        span: "#success_message", text: "File saved to: C:\\<b>bold</b>&amp;.tar.gz"},
      {reply: {name: "error", payload: {error: "<i>x</i>"}},
        span: "#fail_message", text: "Error: {\"error\":\"<i>x</i>\"}"},
    ];
    await browser.withPage({}, async (p) => {
      await p.walk(["Windows"]);
      for (const [i, c] of texts.entries()) {
        await p.pickFile("backup.enc");
        await p.pressDecrypt();
        await p.reply(i, c.reply);
        const shown = await p.page.$eval(c.span,
            (el) => ({text: el.textContent, elements: el.children.length}));
        assert.deepEqual(shown, {text: c.text, elements: 0});
      }
      await p.settle();
      assert.equal(await p.page.evaluate(() => window.__xss), undefined);
    });
  });
});

describe("one request per input", () => {
  test("a second press for a running input is refused and sends nothing", async () => {
    await browser.withPage({}, async (p) => {
      await p.walk(["Windows"]);
      await p.pickFile("backup.enc");
      await p.pressDecrypt();
      await p.pressDecrypt();
      // The running request keeps its row; the refusal gets one of its own.
      assert.deepEqual((await p.view()).rows.map((r) => [r.name, r.success, r.fail]), [
        ["backup.enc", WAIT, ""],
        ["backup.enc", "", RUNNING],
      ]);
      assert.equal((await p.sent()).length, 1);

      // The refusal holds across Return and another type, and with the empty
      // reply the input is free again.
      await p.pressReturn();
      await p.walk(["Linux", "Pellix"]);
      await p.pickFile("backup.enc");
      await p.pressDecrypt();
      assert.deepEqual((await p.view()).rows.map((r) => r.fail), ["", RUNNING]);
      await p.reply(0, undefined);
      await p.pressDecrypt();
      assert.deepEqual(await p.sent(),
          [request("bfw_decrypt", BACKUP, ""), request("bf_decrypt", BACKUP, "")]);
    });
  });

  test("different inputs run side by side, each in its own row", async () => {
    await browser.withPage({}, async (p) => {
      await p.walk(["Windows"]);
      await p.pickFile("backup.enc");
      await p.pressDecrypt();
      await p.pickFile("other.enc");
      await p.pressDecrypt();
      assert.deepEqual((await p.sent()).map((m) => m.payload.path), [BACKUP, OTHER]);
      assert.deepEqual((await p.view()).rows.map((r) => [r.name, r.success]),
          [["backup.enc", WAIT], ["other.enc", WAIT]]);

      await p.reply(1, {name: "error", payload: "second"});
      await p.pressDecrypt();
      assert.equal((await p.sent()).length, 3, "other.enc is free once its reply came");
      await p.pickFile("backup.enc");
      await p.pressDecrypt();
      assert.deepEqual((await p.view()).rows.map((r) => [r.name, r.success, r.fail]), [
        ["backup.enc", WAIT, ""],
        ["other.enc", WAIT, ""],
        ["backup.enc", "", RUNNING],
      ]);
      await p.reply(0, success("first"));
      assert.deepEqual((await p.view()).rows[0].success, "File saved to: first");
    });
  });
});

// The wizard: start-up on the bridge's ready event, the steps, and the type
// that each path of answers hands to the upload form.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const {after, before, describe, test} = require("node:test");
const {Browser} = require("./harness");

// The page's version line carries the project's version (CMakeLists.txt).
const PROJECT_VERSION = fs.readFileSync(path.join(__dirname, "..", "..", "CMakeLists.txt"), "utf8")
    .match(/project\([^)]*\bVERSION\s+([0-9.]+)/)[1];
const VERSION_LINE = `Decrypter version ${PROJECT_VERSION}`;

let browser;
before(async () => {
  browser = await Browser.launch();
});
after(async () => {
  await browser?.close();
});

const INTRO = {
  prompt: ["Select the source platform for these logs"],
  buttons: ["Appliance", "Windows", "Linux"],
};

describe("start-up", () => {
  test("before the ready event only the heading shows", async () => {
    await browser.withPage({start: false}, async (p) => {
      await p.settle();
      const view = await p.view();
      assert.deepEqual({prompt: view.prompt, buttons: view.buttons, form: view.form},
          {prompt: [], buttons: [], form: false});
      assert.equal(await p.page.$eval("h1", (h) => h.textContent), "Orvane Decrypter");
      assert.ok(!p.console.includes(VERSION_LINE));
    });
  });

  test("without the window shell the page stays at the heading", async () => {
    await browser.withPage({bridge: false, start: false}, async (p) => {
      await p.settle();
      const view = await p.view();
      assert.deepEqual([view.prompt, view.buttons, view.form], [[], [], false]);
    });
  });

  // The shell may signal readiness before the page listens, after, or both.
  const starts = [
    {name: "the ready event", ready: false, event: true},
    {name: "a bridge already ready", ready: true, event: false},
    {name: "a ready bridge and then the event", ready: true, event: true},
  ];
  for (const c of starts) {
    test(`the first step appears once on ${c.name}`, async () => {
      await browser.withPage({ready: c.ready, start: c.event}, async (p) => {
        await p.settle();
        const view = await p.view();
        assert.equal(view.chosen, null);
        assert.deepEqual([view.prompt, view.buttons], [INTRO.prompt, INTRO.buttons]);
        assert.equal(p.console.filter((l) => l === VERSION_LINE).length, 1);
        assert.deepEqual(await p.page.evaluate(() => window.__stub.sent), []);
      });
    });
  }

  test("jQuery installs itself as a page global while a CommonJS module exists", async () => {
    await browser.withPage({module: true}, async (p) => {
      const state = await p.page.evaluate(() => ({
        jquery: typeof window.jQuery === "function" && window.jQuery.fn.jquery,
        dollar: window.$ === window.jQuery,
        module: window.module && window.module.id,
        exports: Object.keys(window.module.exports),
        aside: "module_aside" in window,
      }));
      assert.deepEqual(state,
          {jquery: "3.1.0", dollar: true, module: "stub-module", exports: [], aside: false});
      assert.deepEqual((await p.view()).buttons, INTRO.buttons);
    });
  });
});

describe("steps", () => {
  // Answers from the first step -> the step then shown.
  const steps = [
    {answers: [], chosen: null, ...INTRO},
    {answers: ["Appliance"], chosen: "Appliance",
      prompt: ["Select the hardware platform"], buttons: ["Trelvik", "Ossido", "Back"]},
    {answers: ["Appliance", "Back"], chosen: "Back", ...INTRO},
    {answers: ["Appliance", "Trelvik"], chosen: "Trelvik",
      prompt: ["What version is the appliance?"],
      buttons: ["8.5.x and newer", "8.3.x or 8.4.x", "8.2.x or earlier"]},
    {answers: ["Linux"], chosen: "Linux",
      prompt: ["Tamrel or Pellix configuploader?"], buttons: ["Tamrel", "Pellix"]},
    {answers: ["Appliance", "Back", "Linux"], chosen: "Linux",
      prompt: ["Tamrel or Pellix configuploader?"], buttons: ["Tamrel", "Pellix"]},
  ];
  for (const s of steps) {
    test(`after [${s.answers.join(", ")}]`, async () => {
      await browser.withPage({}, async (p) => {
        await p.walk(s.answers);
        const view = await p.view();
        assert.deepEqual(
            {chosen: view.chosen, prompt: view.prompt, buttons: view.buttons, form: view.form},
            {chosen: s.chosen, prompt: s.prompt, buttons: s.buttons, form: false});
      });
    });
  }

  test("the chosen line reads \"You have chosen \" with the name in bold, above the prompt",
      async () => {
        await browser.withPage({}, async (p) => {
          await p.choose("Appliance");
          const html = await p.page.$eval("#prompt", (el) => el.innerHTML);
          assert.equal(html,
              "<p>You have chosen <b>Appliance</b></p><p>Select the hardware platform</p>");
        });
      });
});

describe("paths to a decrypter type", () => {
  const paths = [
    {answers: ["Appliance", "Trelvik", "8.5.x and newer"], type: "aes_decrypt"},
    {answers: ["Appliance", "Trelvik", "8.3.x or 8.4.x"], type: "bf_decrypt"},
    {answers: ["Appliance", "Trelvik", "8.2.x or earlier"], type: "oldApp_decrypt"},
    {answers: ["Appliance", "Ossido"], type: "bf_decrypt"},
    {answers: ["Windows"], type: "bfw_decrypt"},
    {answers: ["Linux", "Tamrel"], type: "tamrel_bf_decrypt"},
    {answers: ["Linux", "Pellix"], type: "bf_decrypt"},
    {answers: ["Appliance", "Back", "Windows"], type: "bfw_decrypt"},
  ];
  const hidden = ["Upload", "Restart", "Cancel"];

  for (const c of paths) {
    test(`[${c.answers.join(", ")}] opens the form for ${c.type}`, async () => {
      await browser.withPage({}, async (p) => {
        const seen = [];
        for (const answer of c.answers) {
          seen.push(...(await p.view()).buttons);
          await p.choose(answer);
        }
        const view = await p.view();
        assert.deepEqual(
            {chosen: view.chosen, prompt: view.prompt, buttons: view.buttons, form: view.form},
            {chosen: null, prompt: [], buttons: [], form: true});
        assert.deepEqual(seen.filter((label) => hidden.includes(label)), []);

        await p.pickFile("backup.enc");
        await p.pressDecrypt();
        assert.deepEqual(await p.sent(), [{
          name: "msg_payload",
          payload: {type: c.type, path: "C:\\cases\\backup.enc", password: ""},
        }]);
      });
    });
  }

  test("Return leads to the first step without a chosen line, and a new path works",
      async () => {
        await browser.withPage({}, async (p) => {
          await p.walk(["Appliance", "Trelvik", "8.2.x or earlier"]);
          await p.pressReturn();
          const view = await p.view();
          assert.deepEqual([view.chosen, view.prompt, view.buttons, view.form],
              [null, INTRO.prompt, INTRO.buttons, false]);
          await p.walk(["Linux"]);
          assert.equal((await p.view()).chosen, "Linux");
        });
      });
});

// Screenshots of the page for a look by eye (not a test):
//   node tests/page/screenshots.js [directory]     (default /tmp/orvane-page-shots)
// Writes wizard.png (the hardware step, first option hovered), form.png (the
// form waiting for a reply), success.png and error.png; first-step.png (the
// first step's file choice with two candidate types, the keyboard on the
// first button), several.png (three files: running, saved, failed) and
// small.png (the same at the window's smallest size).
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const {Browser} = require("./harness");

async function main() {
  const dir = process.argv[2] || "/tmp/orvane-page-shots";
  fs.mkdirSync(dir, {recursive: true});
  const browser = await Browser.launch();
  const shot = (p, name) => p.page.screenshot({path: path.join(dir, name)});
  try {
    await browser.withPage({}, async (p) => {
      await p.choose("Appliance");
      await p.page.hover("#options button");
      await shot(p, "wizard.png");
      await p.walk(["Trelvik", "8.5.x and newer"]);
      await p.pickFile("backup.enc");
      await p.typePassword("secret");
      await p.pressDecrypt();
      await p.page.mouse.move(1, 1);
      await shot(p, "form.png");
      await p.reply(0, {name: "msg_payload.callback",
        payload: {output: "C:\\cases\\decrypted_backup.tar.gz", errorMsg: ""}});
      await shot(p, "success.png");
      await p.pickFile("backup.enc");
      await p.pressDecrypt();
      await p.reply(1, {name: "error", payload: "<img src=x onerror=alert(1)> is not base64"});
      await p.page.hover("#return button");
      await shot(p, "error.png");
    });
    await browser.withPage({}, async (p) => {
      await p.pickFilesIn("#recognise_file", ["backup.enc"]);
      await p.recognised(0, {verdict: "several", types: ["aes_decrypt", "bf_decrypt"], answers: [], evidence: ""});
      await p.page.keyboard.press("Tab");
      await shot(p, "first-step.png");
    });
    const several = async (p, name) => {
      await p.walk(["Appliance", "Trelvik", "8.5.x and newer"]);
      await p.pickFile("backup.enc", "other.enc", "third.enc");
      await p.pressDecrypt();
      await p.progress("C:\\cases\\backup.enc", 42, 100);
      await p.reply(1, {name: "msg_payload.callback",
        payload: {output: "C:\\cases\\decrypted_other.tar.gz", errorMsg: ""}});
      await p.reply(2, {name: "error", payload: "Wrong password or damaged file"});
      await p.page.mouse.move(1, 1);
      await shot(p, name);
    };
    await browser.withPage({}, (p) => several(p, "several.png"));
    await browser.withPage({viewport: {width: 640, height: 455}}, (p) => several(p, "small.png"));
  } finally {
    await browser.close();
  }
  console.log(`screenshots in ${dir}`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

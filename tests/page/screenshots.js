// Screenshots of the page for a look by eye (not a test):
//   node tests/page/screenshots.js [directory]     (default /tmp/orvane-page-shots)
// Writes wizard.png (the hardware step, first option hovered), form.png (the
// form waiting for a reply), success.png and error.png; first-step.png (the
// first step's file choice with two candidate types, the keyboard on the
// first button), several.png (three files: running, saved, failed) and
// small.png (the same at the window's smallest size); inside a result:
// contents-rows.png (the rows' Show contents and View), contents-tree.png
// (the tree, a folder open), contents-find.png (a log with its hits marked),
// contents-binary.png, contents-search.png (hits over all files),
// contents-extract.png (Extract all offering to replace a folder),
// contents-extracted.png (the row with the folder), contents-view.png (a
// text result) and contents-small.png (the viewer at the smallest size).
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
    await contentsShots(browser, shot);
  } finally {
    await browser.close();
  }
  console.log(`screenshots in ${dir}`);
}

const ARCHIVE = "C:\\cases\\decrypted_backup.tar.gz";
const TEXT = "C:\\cases\\decrypted_other.tar.gz";

async function contentsShots(browser, shot) {
  const success = (output) => ({name: "msg_payload.callback", payload: {output, errorMsg: ""}});
  const decrypted = async (p) => {
    await p.walk(["Windows"]);
    await p.pickFile("backup.enc", "other.enc");
    await p.pressDecrypt();
    await p.reply(0, success(ARCHIVE));
    await p.reply(1, success(TEXT));
    await p.page.mouse.move(1, 1);
  };
  const press = async (p, selector, name) => {
    await p.page.evaluate((sel, n) => [...document.querySelectorAll(sel)]
        .find((el) => el.textContent.includes(n)).click(), selector, name);
    await p.settle();
  };
  const look = {look: true, timezone: "UTC"};
  await browser.withPage(look, async (p) => {
    await decrypted(p);
    await shot(p, "contents-rows.png");
    await press(p, "#status_list button", "Show contents");
    await press(p, "#tree .tree_item", "logs");
    await shot(p, "contents-tree.png");
    await press(p, "#tree .tree_item", "app.log");
    await p.page.click("#find_open");
    await p.page.type("#find_query", "error");
    await p.page.keyboard.press("Enter");
    await p.settle();
    await p.page.keyboard.press("Enter");
    await p.settle();
    await shot(p, "contents-find.png");
    await press(p, "#tree .tree_item", "image.png");
    await shot(p, "contents-binary.png");
    await p.page.type("#search_all_query", "error");
    await p.page.keyboard.press("Enter");
    await p.settle();
    await p.page.keyboard.press("ArrowDown");
    await shot(p, "contents-search.png");
    await p.page.evaluate(() => window.__stub.look.existing.add("C:\\cases\\decrypted_backup"));
    await p.page.click("#extract_all");
    await p.settle();
    await p.page.mouse.move(1, 1);
    await shot(p, "contents-extract.png");
    await p.page.click("#extract_replace");
    await p.settle();
    await p.page.click("#contents_back");
    await p.page.mouse.move(1, 1);
    await shot(p, "contents-extracted.png");
    await press(p, "#status_list button", "View");
    await shot(p, "contents-view.png");
  });
  await browser.withPage({...look, viewport: {width: 640, height: 455}}, async (p) => {
    await decrypted(p);
    await press(p, "#status_list button", "Show contents");
    await press(p, "#tree .tree_item", "huge.log");
    await p.page.click("#find_open");
    await p.page.type("#find_query", "error");
    await p.page.keyboard.press("Enter");
    await p.settle();
    await shot(p, "contents-small.png");
  });
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

// A decryption through the real window as a user does it: the wizard's
// buttons, the file input with the program's own file chooser (typed into
// with the keyboard), the password field and Decrypt, all with real mouse and
// key events. The inputs come from openssl, the peer that writes them.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {after, before, describe, test} from "node:test";

import {
  App, REPO, chooseFile, opensslEncrypt, paddingIsValid, plaintext, screenshot, statusSpans,
  statusText as pageStatus, tempDir, typePassword, waitFor,
} from "./lib.mjs";

const PAGE_SCRIPT = path.join(REPO, "resources/app/static/js/index.js");

// Chooses `file` in the program's file chooser; the bridge then knows its
// full path.
async function chooseFileWithPath(app, file, shot) {
  await chooseFile(app, file, shot);
  const page = await app.page();
  assert.equal(await page.evaluate(() =>
    window.bridge.filePath(document.getElementById("in_file").files[0])), file);
}

async function statusText(app) {
  return pageStatus(await app.page());
}

describe("decrypting through the window", {skip: !fs.existsSync(PAGE_SCRIPT) && "no page script"}, () => {
  let app;
  let work;
  before(async () => {
    work = tempDir();
    app = await App.start({args: ["-v"]});
    await app.page();
  });
  after(() => app.kill());

  test("Appliance, Trelvik, 8.5.x and newer: a typed password decrypts an openssl AES file", async () => {
    const plain = plaintext(3000, 7);
    const input = path.join(work, "backup.enc");
    fs.writeFileSync(input, await opensslEncrypt(
        ["-aes-256-cbc", "-md", "sha256", "-salt", "-a", "-pass", "pass:Tr3lv!k 8.5"], plain));

    await app.clickButton("Appliance");
    await app.clickButton("Trelvik");
    await app.page().then((page) => page.waitForFunction(() =>
      document.getElementById("prompt").textContent.includes("What version is the appliance?")));
    await screenshot("decrypt-wizard-version.png");
    await app.clickButton("8.5.x and newer");
    const page = await app.page();
    await page.waitForSelector("#upload_wrapper", {visible: true, timeout: 10000});
    await screenshot("decrypt-upload-form.png");

    await chooseFileWithPath(app, input, "decrypt-file-chooser.png");
    await typePassword(app, "Tr3lv!k 8.5");
    await screenshot("decrypt-form.png");
    await app.click("#goDecrypt");

    const output = path.join(work, "decrypted_backup.tar.gz");
    await waitFor("the outcome", async () => (await statusText(app)).startsWith("File saved to"));
    assert.equal(await statusText(app), `File saved to: ${output}`);
    // One file: its status is the page's own, in the spans of these ids.
    assert.deepEqual(await statusSpans(page), {success: `File saved to: ${output}`, fail: ""});
    assert.deepEqual(fs.readFileSync(output), plain);
    await screenshot("decrypt-success.png");
    assert.ok(!app.out.includes("Tr3lv!k"), "the typed password is never logged");
  });

  test("a wrong password shows the core's error", async () => {
    // A fixed salt keeps the fixture, and so what the wrong password does to
    // its padding, the same on every run.
    const salt = Buffer.from("0011223344556677", "hex");
    const plain = plaintext(2500, 11);
    let raw = await opensslEncrypt(
        ["-aes-256-cbc", "-md", "sha256", "-S", salt.toString("hex"), "-pass", "pass:right one"], plain);
    if (!raw.subarray(0, 8).equals(Buffer.from("Salted__"))) {
      raw = Buffer.concat([Buffer.from("Salted__"), salt, raw]);
    }
    assert.ok(paddingIsValid(raw, "right one"), "the fixture decrypts with its password");
    const wrong = ["wrong one", "wrong two", "wrong three"].find((p) => !paddingIsValid(raw, p));
    const input = path.join(work, "fixed-salt.enc");
    fs.writeFileSync(input, raw.toString("base64").replace(/.{64}/g, "$&\n") + "\n");

    await chooseFileWithPath(app, input);
    await typePassword(app, wrong);
    await app.click("#goDecrypt");
    await waitFor("the outcome", async () => (await statusText(app)).startsWith("Error"));
    // The verdict, then the pad check's own words for support.
    assert.match(await statusText(app), /^Error: Wrong password or damaged file \(.+\)$/);
    const spans = await statusSpans(await app.page());
    assert.equal(spans.success, "");
    assert.match(spans.fail, /^Error: Wrong password or damaged file \(.+\)$/);
    await screenshot("decrypt-wrong-password.png");
  });

  test("the window still ends with exit status 0", async () => {
    assert.deepEqual(await app.stop(), {code: 0, signal: null});
  });
});

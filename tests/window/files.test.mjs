// The window for daily use, through the real window as a user works it:
// files dragged from another program and dropped on the window, two files
// chosen in the file dialog at once, the actions on a result (the clipboard
// read back with xclip, the file manager stood in for by a D-Bus service or
// by the desktop's URL opener), the minimum size, and a long request's
// progress, Cancel and an interrupt in its middle.
import assert from "node:assert/strict";
import {execFileSync, spawn} from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {after, before, describe, test} from "node:test";

import {
  App, HELPER, clipboard, dragFiles, geometry, opensslEncrypt, plaintext, screenshot, sleep, startHelper,
  statusSpans, statusText, tempDir, typePassword, waitFor, walk, xdotool,
} from "./lib.mjs";

const AES = ["Appliance", "Trelvik", "8.5.x and newer"];
const AES_ANSWERS = "Appliance › Trelvik › 8.5.x and newer";
const noHelper = !fs.existsSync(HELPER) && `no ${HELPER} (built with the tests)`;
const missing = (tool) => !process.env.PATH.split(":").some((dir) => fs.existsSync(path.join(dir, tool))) &&
    `${tool} is not installed (scripts/bootstrap installs it)`;

async function aesFile(dir, name, password, size, seed) {
  const plain = plaintext(size, seed);
  const file = path.join(dir, name);
  fs.writeFileSync(file, await opensslEncrypt(
      ["-aes-256-cbc", "-md", "sha256", "-salt", "-a", "-pass", `pass:${password}`], plain));
  return {file, plain, output: path.join(dir, `decrypted_${name.slice(0, -3)}tar.gz`)};
}

async function chosen(page) {
  return page.evaluate(() => [...document.getElementById("in_file").files].map((f) => f.name));
}

// Opens the program's file dialog with a click on `selector` and types each
// of `texts` into it, each followed by Return: a folder's path goes there,
// the last text chooses.
async function typeInFileDialog(app, selector, texts, shot) {
  await app.click(selector);
  const dialog = await waitFor("the file dialog", async () =>
    (await app.windows()).find((w) => w.id !== app.windowId && w.width > 200), 20000);
  await app.focus(dialog.id);
  for (const [i, text] of texts.entries()) {
    await xdotool("key", "--clearmodifiers", "ctrl+a");
    await xdotool("type", "--delay", "15", text);
    await sleep(300);
    if (i === texts.length - 1) break;
    await xdotool("key", "Return");
    await sleep(500);
  }
  if (shot) await screenshot(shot);
  await xdotool("key", "Return");
  await waitFor("the file dialog to close", async () => {
    const open = (await app.windows()).some((w) => w.id === dialog.id);
    if (open) await xdotool("key", "Return").catch(() => {});
    return !open;
  }, 15000, 1000);
}

// The rows of the status list that show a file: [the name shown, the status
// text, the labels of its controls].
async function rows(page) {
  return page.$$eval("#status_list .status_row:not(.free)", (all) => all.map((row) => [
    row.querySelector(".file_name")?.textContent ?? null,
    (row.querySelector(".success_message").textContent || row.querySelector(".fail_message").textContent),
    [...row.querySelectorAll(".status_controls button")].map((b) => b.textContent)]));
}

async function clickRowButton(app, rowIndex, label) {
  const page = await app.page();
  const centre = await page.evaluate((i, l) => {
    const button = [...document.querySelectorAll("#status_list .status_row:not(.free)")[i]
        .querySelectorAll(".status_controls button")].find((b) => b.textContent === l);
    const r = button.getBoundingClientRect();
    return {x: r.x + r.width / 2, y: r.y + r.height / 2, innerHeight: window.innerHeight};
  }, rowIndex, label);
  await app.clickAt(centre);
}

describe("files dropped on the window", {skip: noHelper}, () => {
  let app;
  let work;
  before(async () => {
    work = tempDir();
    app = await App.start({args: ["-v"]});
    await app.page();
  });
  after(() => app.kill());

  test("a file dragged from another program onto the form is chosen and decrypts", async () => {
    const {file, plain, output} = await aesFile(work, "dropped.enc", "dr0p", 4000, 3);
    await walk(app, AES);
    const page = await app.page();
    const landed = async () => (await chosen(page)).join() === "dropped.enc";
    assert.equal(await dragFiles(app, [file], "#upload_wrapper", landed), "dropped");
    await waitFor("the dropped file in the chooser", landed);
    await screenshot("files-dropped-on-form.png");
    await typePassword(app, "dr0p");
    await app.click("#goDecrypt");
    await waitFor("the outcome", async () => (await statusText(page)).startsWith("File saved to"));
    assert.equal(await statusText(page), `File saved to: ${output}`);
    assert.deepEqual(fs.readFileSync(output), plain);
    assert.ok(app.hasLogged("Dropped 1 local files"));
    await screenshot("files-dropped-decrypted.png");
  });

  test("a dragged link that is no local file chooses nothing and sends nothing", async () => {
    const page = await app.page();
    const sent = app.logEntries().filter((e) => e.msg === "Running handleMessages").length;
    // A link carries no file: the page does not take it, and no navigation follows.
    await dragFiles(app, ["http://127.0.0.1:9/remote.enc"], "#upload_wrapper");
    await sleep(500);
    assert.deepEqual(await chosen(page), []);
    assert.equal(app.logEntries().filter((e) => e.msg === "Running handleMessages").length, sent);
    assert.deepEqual(app.logEntries().filter((e) => /Refused navigation/.test(e.msg)), [],
                     "no navigation was even asked for");
    assert.equal(page.url(), "orvane://app/index.html");
  });

  test("a file dropped on the first step is recognised", async (t) => {
    const {file} = await aesFile(work, "unknown.enc", "whatever", 500, 5);
    await app.clickButton("Return");
    const page = await app.page();
    const answer = await page.evaluate((f) => new Promise((resolve) => window.bridge.recognise(f, "", resolve)), file);
    const asked = () => page.$eval("#recognise_message", (el) => el.textContent !== "" || el.offsetParent === null);
    assert.equal(await dragFiles(app, [file], "#options", asked), "dropped");
    if (answer.verdict === "none") {
      // The back-end that recognises nothing yet: the first step says so.
      await waitFor("the answer", async () => page.$eval("#recognise_message", (el) =>
        el.textContent === "unknown.enc is not one of the encrypted forms this program reads"));
      await screenshot("files-dropped-first-step.png");
      t.skip("the back-end recognises no file yet");
      return;
    }
    if (answer.verdict === "several") {
      // Without a password or a configured default, a salted stream may be
      // AES or Blowfish: the user picks among the candidates.
      await waitFor("the candidates", async () => page.$$eval("#candidates button",
        (all, a) => all.some((b) => b.textContent === a), AES_ANSWERS));
      await page.$$eval("#candidates button", (all, a) => all.find((b) => b.textContent === a).click(), AES_ANSWERS);
    }
    await waitFor("the form", async () => page.$eval("#answers", (el, a) => el.offsetParent !== null &&
      el.textContent.endsWith(a), AES_ANSWERS));
    assert.deepEqual(await chosen(page), ["unknown.enc"]);
    await screenshot("files-dropped-first-step.png");
  });

  test("a salted stream in binary form dropped on the first step is named as such", async () => {
    const file = path.join(work, "binary.enc");
    fs.writeFileSync(file, await opensslEncrypt(
        ["-aes-256-cbc", "-md", "sha256", "-salt", "-pass", "pass:b1nary"], plaintext(3000, 7)));
    await app.clickButton("Return");
    const page = await app.page();
    const asked = () => page.$eval("#recognise_message", (el) => el.textContent !== "" || el.offsetParent === null);
    assert.equal(await dragFiles(app, [file], "#options", asked), "dropped");
    await waitFor("the hint", async () => page.$eval("#recognise_message", (el) => el.textContent ===
      "binary.enc looks like a salted stream in binary form; this program reads the base64 form " +
      "(openssl base64 -in FILE -out FILE.b64 converts it)"));
    await screenshot("files-binary-first-step.png");
  });

  test("a plain tar.gz dropped on the first step: nothing to decrypt, and its row shows its contents", async () => {
    const folder = path.join(work, "plain");
    fs.mkdirSync(path.join(folder, "logs"), {recursive: true});
    fs.writeFileSync(path.join(folder, "logs", "app.log"), "2026-12-16 12:00:00 INFO started\n");
    const file = path.join(work, "logs.tgz");
    execFileSync("tar", ["-C", folder, "-czf", file, "./logs"]);
    // The test before leaves the window on the first step.
    const page = await app.page();
    assert.equal(await dragFiles(app, [file], "#options", () =>
      page.$eval("#plain_list", (el) => el.textContent !== "")), "dropped");
    await waitFor("the row", async () => page.$eval("#plain_list", (el) =>
      el.querySelector(".status_text")?.textContent === "logs.tgz: a plain tar.gz: nothing to decrypt"));
    assert.deepEqual(await page.$$eval("#plain_list .status_controls button", (all) => all.map((b) => b.textContent)),
                     ["Show in folder", "Copy path", "Show contents"]);
    assert.equal(await page.$eval("#recognise_message", (el) => el.textContent), "", "no word but the row's");
    await screenshot("files-plain-first-step.png");
    await page.$eval("#plain_list button.look", (b) => b.click());
    await waitFor("the members", async () => page.evaluate(() => !document.getElementById("contents").hidden &&
      [...document.querySelectorAll("#tree .tree_name")].some((el) => el.textContent === "logs")));
    await screenshot("files-plain-contents.png");
    await page.$eval("#contents_back", (b) => b.click());
    assert.equal(fs.existsSync(path.join(work, "decrypted_logs.tar.gz")), false);
  });
});

describe("several files and the actions on their results", () => {
  let app;
  let work;
  let fakeBin;
  let opened;
  before(async () => {
    work = tempDir();
    // The desktop's URL opener, standing in for a file manager when no
    // session bus offers one.
    fakeBin = tempDir("orvane-fake-bin-");
    opened = path.join(fakeBin, "opened.txt");
    fs.writeFileSync(path.join(fakeBin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${opened}'\n`,
                     {mode: 0o755});
    app = await App.start({args: ["-v"], env: {
      PATH: `${fakeBin}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: undefined,
    }});
    await app.page();
  });
  after(() => app.kill());

  let outputs;
  test("two files chosen in the dialog at once decrypt, each in its own row", async () => {
    const a = await aesFile(work, "first.enc", "tw0 files", 3000, 21);
    const b = await aesFile(work, "second.enc", "tw0 files", 70000, 22);
    outputs = [a.output, b.output];
    await walk(app, AES);
    // The dialog takes several names, each in quotes, in its folder.
    await typeInFileDialog(app, "#in_file", [`${work}/`, '"first.enc" "second.enc"'], "files-dialog-two.png");
    const page = await app.page();
    await waitFor("both files in the chooser", async () => (await chosen(page)).length === 2);
    assert.deepEqual((await chosen(page)).sort(), ["first.enc", "second.enc"]);
    await typePassword(app, "tw0 files");
    await app.click("#goDecrypt");
    await waitFor("both outcomes", async () =>
      (await rows(page)).filter((r) => r[1].startsWith("File saved to")).length === 2);
    const shown = (await rows(page)).sort((x, y) => x[0].localeCompare(y[0]));
    assert.deepEqual(shown, [
      ["first.enc", `File saved to: ${a.output}`, ["Show in folder", "Copy path", "View"]],
      ["second.enc", `File saved to: ${b.output}`, ["Show in folder", "Copy path", "View"]],
    ]);
    assert.deepEqual(fs.readFileSync(a.output), a.plain);
    assert.deepEqual(fs.readFileSync(b.output), b.plain);
    assert.deepEqual(await chosen(page), [], "each success takes its file out of the chooser");
    await app.page().then((p) => p.mouse.move(1, 1));
    await screenshot("files-two-decrypted.png");
  });

  test("Copy path puts the bare output path on the clipboard", {skip: missing("xclip")}, async () => {
    const page = await app.page();
    const index = (await rows(page)).findIndex((r) => r[1] === `File saved to: ${outputs[1]}`);
    await clickRowButton(app, index, "Copy path");
    await waitFor("the clipboard", async () => (await clipboard().catch(() => "")) === outputs[1], 10000);
    assert.equal(await page.$eval(`#status_list .status_row:nth-child(${index + 1}) .action_note`,
                                  (el) => el.textContent), "Path copied");
    await screenshot("files-path-copied.png");
    // Only the window's own outputs: the page cannot fill the clipboard at will.
    const refused = await page.evaluate(() => new Promise((resolve) =>
      window.bridge.copyPath("/etc/passwd", resolve)));
    assert.equal(refused, false);
    assert.equal(await clipboard(), outputs[1]);
  });

  test("Show in folder opens the output's folder when no file manager is on a session bus", async () => {
    const page = await app.page();
    const index = (await rows(page)).findIndex((r) => r[1] === `File saved to: ${outputs[0]}`);
    await clickRowButton(app, index, "Show in folder");
    await waitFor("the folder to open", () => fs.existsSync(opened), 10000);
    assert.equal(fs.readFileSync(opened, "utf8").trim(), `file://${path.dirname(outputs[0])}`);
    const refused = await page.evaluate(() => new Promise((resolve) =>
      window.bridge.showInFolder("/etc/passwd", resolve)));
    assert.equal(refused, false);
    await sleep(500);
    assert.equal(fs.readFileSync(opened, "utf8").trim().split("\n").length, 1);
  });
});

describe("Show in folder with a file manager on the session bus",
    {skip: noHelper || missing("dbus-daemon")}, () => {
  let bus;
  let manager;
  let app;
  before(async () => {
    bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {stdio: ["ignore", "pipe", "inherit"]});
    let address = "";
    bus.stdout.on("data", (d) => (address += d));
    await waitFor("the session bus", () => address.includes("\n"), 10000, 100);
    const env = {DBUS_SESSION_BUS_ADDRESS: address.trim()};
    manager = await startHelper(["file-manager"], env);
    app = await App.start({args: ["-v"], env});
  });
  after(async () => {
    await app?.kill();
    await manager?.stop();
    bus?.kill();
  });

  test("asks it to show the output selected", async () => {
    const work = tempDir();
    const {file, output} = await aesFile(work, "on bus.enc", "bus", 1000, 31);
    const page = await app.page();
    // The request goes through the page's bridge, as Decrypt sends it.
    const [reply] = await app.send({name: "msg_payload", payload: {type: "aes_decrypt", path: file, password: "bus"}});
    assert.equal(reply.payload.output, output);
    assert.equal(await page.evaluate((o) => new Promise((resolve) => window.bridge.showInFolder(o, resolve)), output),
                 true);
    const line = await waitFor("the file manager's call", () =>
      manager.lines.find((l) => l.startsWith("ShowItems ")), 10000, 100);
    assert.equal(line, `ShowItems file://${encodeURI(output)}`);
  });
});

describe("the smallest window", {skip: noHelper}, () => {
  let app;
  before(async () => {
    app = await App.start({args: ["-v"]});
    await app.page();
  });
  after(() => app.kill());

  test("asks the window manager for at least 640 by 480, where the form and three rows fit", async () => {
    const id = await app.mainWindow();
    const {execFileSync} = await import("node:child_process");
    const hints = execFileSync("xprop", ["-id", id, "WM_NORMAL_HINTS"]).toString();
    assert.match(hints, /program specified minimum size: 640 by 480/);

    await xdotool("windowsize", "--sync", id, 640, 480);
    await app.waitForGeometry(640, 480);
    await walk(app, AES);
    const page = await app.page();
    const work = tempDir();
    const files = [];
    for (const [i, name] of ["one.enc", "two.enc", "three.enc"].entries()) {
      files.push((await aesFile(work, name, "small", 500, 40 + i)).file);
    }
    const landed = async () => (await chosen(page)).length === 3;
    assert.equal(await dragFiles(app, files, "#upload_wrapper", landed), "dropped");
    await waitFor("three files in the chooser", landed);
    await typePassword(app, "small");
    await app.click("#goDecrypt");
    await waitFor("three outcomes", async () =>
      (await rows(page)).filter((r) => r[1].startsWith("File saved to")).length === 3);
    const fit = await page.evaluate(() => ({
      inner: window.innerHeight,
      bottom: document.getElementById("wrapper").getBoundingClientRect().bottom,
      scroll: document.scrollingElement.scrollHeight,
    }));
    assert.ok(fit.bottom <= fit.inner && fit.scroll === fit.inner, JSON.stringify(fit));
    await screenshot("files-smallest-window.png");
    const win = await geometry(id);
    assert.deepEqual([win.width, win.height], [640, 480]);
  });
});

// A Blowfish input large enough to take a few seconds.
// A salted Blowfish-ECB file of 2 GiB of zeros, long enough to be cancelled
// surely, made without encrypting 2 GiB: ECB turns equal blocks into equal
// blocks, so openssl encrypts 144 zero bytes once, and its base64 lines are
// the whole file's: the first (the header and 4 blocks),
// then lines of 6 equal blocks, then the last 2 blocks and the padding.
async function bigBlowfishFile(dir, password) {
  const small = await new Promise((resolve, reject) => {
    const child = spawn("openssl", ["enc", "-bf-ecb", "-md", "md5", "-salt", "-a",
      "-pass", `pass:${password}`, "-provider", "legacy", "-provider", "default"],
    {stdio: ["pipe", "pipe", "inherit"]});
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.on("exit", (code) => (code === 0 ? resolve(out) : reject(new Error(`openssl ended with ${code}`))));
    child.stdin.end(Buffer.alloc(144));
  });
  const [first, middle, , last] = small.split("\n");
  const file = path.join(dir, "big.enc");
  const fd = fs.openSync(file, "w");
  fs.writeSync(fd, first + "\n");
  const lines = Math.floor(2 ** 31 / 48);
  const chunk = Buffer.from((middle + "\n").repeat(1 << 16));
  for (let n = 0; n < lines; n += 1 << 16) {
    fs.writeSync(fd, n + (1 << 16) <= lines ? chunk : chunk.subarray(0, (lines - n) * (middle.length + 1)));
  }
  fs.writeSync(fd, last + "\n");
  fs.closeSync(fd);
  return file;
}

const partFiles = (dir) => fs.readdirSync(dir).filter((name) => name.includes(".part"));

describe("a long request", () => {
  let app;
  let work;
  let input;
  before(async () => {
    work = tempDir();
    input = await bigBlowfishFile(work, "l0ng");
    app = await App.start({args: ["-v"]});
    await app.page();
  });
  after(async () => {
    await app.kill();
    fs.rmSync(work, {recursive: true, force: true});
  });

  test("shows its progress, and Cancel ends it with \"Error: Decryption cancelled\"", async () => {
    await walk(app, ["Appliance", "Ossido"]);
    await typeInFileDialog(app, "#in_file", [input]);
    await typePassword(app, "l0ng");
    await app.click("#goDecrypt");
    const page = await app.page();
    await waitFor("the row", async () => (await rows(page)).length === 1);
    assert.deepEqual(await rows(page), [[null, "Decrypting. Please wait.", ["Cancel"]]]);
    assert.deepEqual(await statusSpans(page), {success: "Decrypting. Please wait.", fail: ""});
    await waitFor("the request's temporary file", () => partFiles(work).length > 0, 20000, 50);
    const percent = () => page.$eval(".progress_percent", (el) => parseInt(el.textContent, 10)).catch(() => null);
    const seen = await waitFor("progress", async () => ((await percent()) > 0 ? percent() : null), 2000, 50)
        .catch(() => null);
    await screenshot("files-long-progress.png");
    await clickRowButton(app, 0, "Cancel");
    await waitFor("the cancel to reach the back-end", () => app.hasLogged(`Cancel requested for ${input}`), 10000);
    assert.ok(!app.hasLogged(`Cancel requested for ${input}: not running`));
    await waitFor("the outcome", async () => !(await rows(page))[0][1].startsWith("Decrypting"), 120000);
    await screenshot("files-long-cancelled.png");
    assert.deepEqual(partFiles(work), []);

    assert.ok(seen !== null && seen < 100, `progress seen: ${seen}`);
    assert.deepEqual(await rows(page), [[null, "Error: Decryption cancelled", []]]);
    assert.deepEqual(await statusSpans(page), {success: "", fail: "Error: Decryption cancelled"});
    assert.equal(fs.existsSync(path.join(work, "decrypted_big.tar.gz")), false);
  });

  test("SIGTERM in its middle cancels it, and no .part file remains", async () => {
    await typeInFileDialog(app, "#in_file", [input]);
    await app.click("#goDecrypt");
    await waitFor("the request's temporary file", () => partFiles(work).length > 0, 20000, 50);
    const status = await app.stop("SIGTERM", 120000);
    assert.deepEqual(status, {code: 0, signal: null}, app.out + app.err);
    assert.ok(app.hasLogged("Cancelling the running requests"), app.out);
    assert.deepEqual(partFiles(work), []);
  });
});

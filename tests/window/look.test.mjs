// Inside a decrypted result, through the real window: an AES bundle
// (openssl around a tar.gz that GNU tar made of a folder of logs) decrypted
// through the page, Show contents, a log opened and searched with Ctrl+F,
// a search over all files and one of its hits opened, a binary member,
// Extract all compared with what tar -xzf makes, and the paths the bridge
// refuses. A member GNU tar stored sparse, read as tar extracts it, and a
// long member searched from where the viewer is. Then a 1 GiB log: it
// opens, scrolls to its end and is searched while the window's memory
// stays within bounds.
import assert from "node:assert/strict";
import {execFileSync} from "node:child_process";
import {randomBytes} from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import {after, before, describe, test} from "node:test";

import {App, chooseFile, screenSize, screenshot, SHOTS, sleep, tempDir, typePassword, waitFor, walk, xdotool}
  from "./lib.mjs";

const AES = ["Appliance", "Trelvik", "8.5.x and newer"];
const PASSWORD = "l00k inside";
const MARKUP = "<img src=x onerror=window.__pwned=1>.log";

// A size as the page shows it (decrypter/size_text.h), for the sizes here.
function sizeText(bytes) {
  if (bytes < 1024) return `${bytes} ${bytes === 1 ? "byte" : "bytes"}`;
  const tenths = Math.floor((bytes * 10 + (bytes < 1048576 ? 512 : 524288)) / (bytes < 1048576 ? 1024 : 1048576));
  return `${Math.floor(tenths / 10)}.${tenths % 10} ${bytes < 1048576 ? "KiB" : "MiB"}`;
}

// The folder that the bundle holds: a few logs, one of them long, a
// configuration, a binary file, and a name that is markup.
function makeFolder(root) {
  const dir = path.join(root, "bundle");
  fs.mkdirSync(path.join(dir, "logs", "archive"), {recursive: true});
  fs.mkdirSync(path.join(dir, "etc"));
  const lines = (count, make) => Array.from({length: count}, (_, i) => make(i + 1)).join("\n") + "\n";
  fs.writeFileSync(path.join(dir, "logs", "app.log"), lines(40, (n) =>
    `2024-03-01 10:${String(n).padStart(2, "0")} ${n % 7 === 0 ? "ERROR queue stalled" : "INFO tick"} ${n}`));
  fs.writeFileSync(path.join(dir, "logs", "system.log"), lines(5000, (n) =>
    `kernel[${n}]: ${n % 450 === 0 ? "link timeout on eth0" : "all quiet"}`));
  fs.writeFileSync(path.join(dir, "logs", "archive", "old.log"), "an Error from long ago\nnothing else\n");
  fs.writeFileSync(path.join(dir, "logs", MARKUP), "<b>not bold</b> ERROR <script>window.__pwned=2</script>\n");
  fs.writeFileSync(path.join(dir, "etc", "app.conf"), "listen = 0.0.0.0:8443\nlog_level = error\n");
  fs.writeFileSync(path.join(dir, "blob.bin"), randomBytes(3000));
  // Fixed times, so that the tree's dates can be checked.
  for (const file of ["logs/app.log", "logs/system.log", "etc/app.conf"]) {
    fs.utimesSync(path.join(dir, file), 1709287200, 1709287200);
  }
  return dir;
}

function opensslFile(args) {
  execFileSync("openssl", ["enc", "-aes-256-cbc", "-md", "sha256", "-salt", "-a", "-pass", `pass:${PASSWORD}`,
    ...args]);
}

// Decrypts `file` through the form, its password typed in.
async function decrypt(app, file) {
  await chooseFile(app, file);
  await typePassword(app, PASSWORD);
  await app.click("#goDecrypt");
  const page = await app.page();
  await waitFor("the outcome", () => page.evaluate(() =>
    /File saved to|Error/.test(document.getElementById("status_list").textContent)), 300000);
}

// A real click on the first element of `selector` whose text starts with `text`.
async function clickText(app, selector, text) {
  const page = await app.page();
  const centre = await waitFor(`"${text}" in ${selector}`, () => page.evaluate((sel, t) => {
    const el = [...document.querySelectorAll(sel)].find((e) => e.textContent.startsWith(t) && e.offsetParent);
    if (!el) return null;
    el.scrollIntoView({block: "center"});
    const r = el.getBoundingClientRect();
    return {x: r.x + Math.min(r.width / 2, 60), y: r.y + r.height / 2, innerHeight: window.innerHeight};
  }, selector, text), 15000);
  await app.clickAt(centre);
}

// A screenshot of the window alone.
async function windowShot(id, name) {
  fs.mkdirSync(SHOTS, {recursive: true});
  const file = path.join(SHOTS, name);
  await sleep(400);
  execFileSync("import", ["-window", String(id), file]);
  return file;
}

// What the panel shows.
async function panel(page) {
  return page.evaluate(() => {
    const shown = (el) => !!el && el.offsetParent !== null;
    const text = (id) => document.getElementById(id).textContent;
    return {
      open: !document.getElementById("contents").hidden,
      description: text("contents_description"),
      tree: [...document.querySelectorAll("#tree .tree_item")].filter(shown).map((item) =>
        [...item.querySelectorAll(".tree_name, .tree_size, .tree_date")].map((el) => el.textContent).join("|")),
      title: text("member_title"),
      message: shown(document.getElementById("pane_message")) ? text("pane_message") : "",
      lines: [...document.querySelectorAll("#viewer_lines .line")].map((line) =>
        [Number(line.querySelector(".line_number").textContent), line.querySelector(".line_text").textContent]),
      current: [...document.querySelectorAll("#viewer_lines .current_hit .line_number")].map((el) =>
        Number(el.textContent)),
      marks: document.querySelectorAll("#viewer_lines mark").length,
      find: shown(document.getElementById("find_bar")) ? text("find_count") : null,
      results: [...document.querySelectorAll("#search_results .search_hit")].map((el) => el.textContent),
      note: text("extract_note"),
      focus: document.activeElement.id,
    };
  });
}

// Every file below `dir` with its bytes, mode and modification time, by path.
function treeOf(dir) {
  const found = {};
  const walkDir = (sub) => {
    for (const entry of fs.readdirSync(path.join(dir, sub), {withFileTypes: true})) {
      const rel = path.join(sub, entry.name);
      const stat = fs.lstatSync(path.join(dir, rel));
      found[rel] = {dir: entry.isDirectory(), mode: stat.mode & 0o7777, mtime: Math.floor(stat.mtimeMs / 1000),
        bytes: entry.isFile() ? fs.readFileSync(path.join(dir, rel)).toString("base64") : null};
      if (entry.isDirectory()) walkDir(rel);
    }
  };
  walkDir("");
  return found;
}

describe("looking inside a decrypted bundle", () => {
  let app;
  let work;
  let folder;
  let tarball;
  let output;
  let opened;
  before(async () => {
    work = tempDir("orvane-look-");
    folder = makeFolder(work);
    tarball = path.join(work, "bundle.tar.gz");
    execFileSync("tar", ["-czf", tarball, "-C", work, "bundle"]);
    opensslFile(["-in", tarball, "-out", path.join(work, "bundle.enc")]);
    output = path.join(work, "decrypted_bundle.tar.gz");
    // The desktop's URL opener stands in for a file manager.
    const fakeBin = tempDir("orvane-fake-bin-");
    opened = path.join(fakeBin, "opened.txt");
    fs.writeFileSync(path.join(fakeBin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${opened}'\n`,
                     {mode: 0o755});
    app = await App.start({args: ["-v"], env: {
      PATH: `${fakeBin}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: undefined, TZ: "UTC",
    }});
    await app.page();
  });
  after(() => app.kill());

  test("the row offers Show contents, which lists the tree with sizes and dates", async () => {
    await walk(app, AES);
    await decrypt(app, path.join(work, "bundle.enc"));
    const page = await app.page();
    const row = await page.$eval("#status_list .status_row", (el) => [el.querySelector(".status_text").textContent,
      [...el.querySelectorAll(".status_controls button")].map((b) => b.textContent)]);
    assert.deepEqual(row, [`File saved to: ${output}`, ["Show in folder", "Copy path", "Show contents"]]);
    assert.deepEqual(fs.readFileSync(output), fs.readFileSync(tarball));

    await clickText(app, "#status_list button", "Show contents");
    await waitFor("the tree", async () => (await panel(page)).tree.length > 0);
    let v = await panel(page);
    const members = execFileSync("tar", ["-tzf", tarball]).toString().split("\n").filter(Boolean).length;
    // A folder has no size; its date is when tar packed it.
    assert.deepEqual([v.open, v.description, v.tree.map((t) => t.replace(/\|[^|]*$/, ""))],
                     [true, `archive of ${members} members`, ["bundle|"]]);
    // The keyboard opens the folders: the first item has the focus.
    await app.key("Return");
    // A folder's entries come from the shell as it opens.
    await waitFor("the bundle folder open", async () => (await panel(page)).tree.length > 1);
    await app.key("Down");
    await app.key("Down");
    await app.key("Return");
    await waitFor("the logs folder open", async () => (await panel(page)).tree.length === 8);
    v = await panel(page);
    const size = (file) => sizeText(fs.statSync(path.join(folder, file)).size);
    assert.deepEqual(v.tree.map((t) => t.replace(/\|[^|]*$/, "")), [
      "bundle|", "etc|", "logs|", "archive|", `${MARKUP}|${size(`logs/${MARKUP}`)}`,
      `app.log|${size("logs/app.log")}`, `system.log|${size("logs/system.log")}`, "blob.bin|2.9 KiB"]);
    assert.ok(v.tree.includes(`app.log|${size("logs/app.log")}|2024-03-01 10:00`), v.tree.join("\n"));
    assert.equal(await page.evaluate(() => typeof window.__pwned), "undefined");
    assert.equal(await page.$$eval("#contents img, #contents b, #contents script", (els) => els.length), 0);
    await screenshot("look-tree.png");
  });

  test("a log opens in the viewer; Ctrl+F marks and counts its hits and steps through them", async () => {
    const page = await app.page();
    const log = fs.readFileSync(path.join(folder, "logs", "system.log"), "utf8").split("\n").slice(0, -1);
    await clickText(app, "#tree .tree_name", "system.log");
    await waitFor("the first lines", async () => (await panel(page)).lines.length > 10);
    let v = await panel(page);
    assert.equal(v.title, `bundle/logs/system.log · ${sizeText(fs.statSync(path.join(folder, "logs/system.log")).size)}` +
      " · 2024-03-01 10:00");
    assert.deepEqual(v.lines.slice(0, 5), log.slice(0, 5).map((text, i) => [i + 1, text]));

    await app.key("ctrl+f");
    await waitFor("the find box", async () => (await panel(page)).focus === "find_query");
    await xdotool("type", "--delay", "20", "TIMEOUT");
    await xdotool("key", "Return");
    const hits = log.map((text, i) => [i + 1, text]).filter(([, text]) => /timeout/i.test(text));
    await waitFor("the count", async () => (await panel(page)).find === `1 of ${hits.length}`);
    v = await panel(page);
    assert.deepEqual(v.current, [hits[0][0]]);
    assert.equal(v.marks, v.lines.filter(([, text]) => /timeout/i.test(text)).length);
    await xdotool("key", "Return");
    await waitFor("the next hit", async () => (await panel(page)).find === `2 of ${hits.length}`);
    v = await panel(page);
    assert.deepEqual(v.current, [hits[1][0]]);
    assert.deepEqual(v.lines.find(([n]) => n === hits[1][0]), hits[1]);
    await screenshot("look-find.png");

    // The end of the log, scrolled to.
    await page.$eval("#viewer", (el) => (el.scrollTop = 1e9));
    await waitFor("the last line", async () => (await panel(page)).lines.at(-1)?.[0] === log.length);
    assert.deepEqual((await panel(page)).lines.at(-1), [log.length, log.at(-1)]);
    await app.key("Escape");
    await waitFor("find closed", async () => (await panel(page)).find === null);
  });

  test("Search all files lists member:line: text, and a hit opens at its line", async () => {
    const page = await app.page();
    await app.click("#search_all_query");
    await xdotool("type", "--delay", "20", "error");
    await xdotool("key", "Return");
    await waitFor("the hits", async () => (await panel(page)).results.length > 0);
    // What grep finds in the folder, in the archive's order of members.
    const expected = [];
    for (const member of execFileSync("tar", ["-tzf", tarball]).toString().split("\n").filter(Boolean)) {
      const file = path.join(work, member);
      if (member.endsWith("/") || member.endsWith(".bin")) continue;
      fs.readFileSync(file, "utf8").split("\n").forEach((text, i) => {
        if (/error/i.test(text)) expected.push(`${member}:${i + 1}: ${text}`);
      });
    }
    const v = await panel(page);
    assert.deepEqual(v.results, expected);
    assert.equal(v.message, `${expected.length} lines hold “error”.`);
    await screenshot("look-search.png");

    const hit = expected.find((line) => line.startsWith("bundle/logs/app.log:"));
    await clickText(app, ".search_hit", hit.slice(0, hit.indexOf(" ")));
    const line = Number(hit.split(":")[1]);
    await waitFor("the hit's line", async () => (await panel(page)).current[0] === line);
    const opened = await panel(page);
    assert.ok(opened.title.startsWith("bundle/logs/app.log · "), opened.title);
    assert.deepEqual(opened.lines.find(([n]) => n === line), [line, hit.slice(hit.indexOf(" ") + 1)]);
    assert.match(opened.find, /^\d+ of \d+$/);
    await screenshot("look-search-hit.png");
  });

  test("a binary member shows its type and size", async () => {
    const page = await app.page();
    await clickText(app, "#tree .tree_name", "blob.bin");
    await waitFor("the description", async () => (await panel(page)).message.startsWith("Binary data"));
    assert.equal((await panel(page)).message, "Binary data (application/octet-stream), 2.9 KiB (3000 bytes)");
    await screenshot("look-binary.png");
  });

  test("Extract all makes what tar -xzf makes, asks before replacing it, and the row shows it", async () => {
    const page = await app.page();
    const target = path.join(work, "decrypted_bundle");
    const reference = tempDir("orvane-look-tar-");
    execFileSync("tar", ["-xzf", output, "-C", reference]);
    await clickText(app, "#extract_all", "Extract all");
    await waitFor("the extraction", async () => (await panel(page)).note.startsWith("Extracted"), 60000);
    assert.equal((await panel(page)).note, `Extracted to: ${target}`);
    assert.deepEqual(treeOf(target), treeOf(reference));

    await clickText(app, "#extract_all", "Extract all");
    await waitFor("the question", async () => (await panel(page)).note.includes("Replace it"));
    // A question in the page's own colours, not an error.
    assert.equal((await panel(page)).note, `${target} already exists. Replace it Cancel`);
    assert.deepEqual(await page.$eval("#extract_note", (el) => [getComputedStyle(el).color,
      getComputedStyle(el).fontWeight]), ["rgb(50, 54, 63)", "400"]);
    await screenshot("look-extract-exists.png");
    fs.writeFileSync(path.join(target, "stray.txt"), "goes with the old folder");
    await clickText(app, "#extract_replace", "Replace it");
    await waitFor("the extraction", async () => (await panel(page)).note.startsWith("Extracted"), 60000);
    assert.deepEqual(treeOf(target), treeOf(reference));

    await app.key("Escape");
    await waitFor("the panel closed", async () => !(await panel(page)).open);
    assert.equal(await page.$eval("#status_list .extract_line span", (el) => el.textContent), `Extracted to: ${target}`);
    await page.mouse.move(1, 1);
    await screenshot("look-extracted.png");
    await clickText(app, "#status_list .extract_line button", "Show in folder");
    await waitFor("the folder to open", () => fs.existsSync(opened), 10000);
    assert.equal(fs.readFileSync(opened, "utf8").trim(), `file://${work}`);
  });

  test("the window grows for the panel and gives the room back; the panel at 800x550 and at 640x480", async () => {
    const page = await app.page();
    const id = await app.mainWindow();
    const before = await app.geometry();
    const screen = await screenSize();
    await clickText(app, "#status_list button", "Show contents");
    const grown = await app.waitForGeometry(Math.min(1200, screen.width), Math.min(800, screen.height));
    assert.ok(grown.x >= 0 && grown.y >= 0 && grown.x + grown.width <= screen.width &&
              grown.y + grown.height <= screen.height, JSON.stringify(grown));
    await app.key("Escape");
    await waitFor("the panel closed", async () => !(await panel(page)).open);
    assert.deepEqual(await app.waitForGeometry(before.width, before.height), before);

    // Resized by the user while the panel is open: the window keeps that size.
    await clickText(app, "#status_list button", "Show contents");
    await app.waitForGeometry(grown.width, grown.height);
    await waitFor("the tree", async () => (await panel(page)).tree.length > 0);
    await clickText(app, "#tree .tree_name", "bundle");
    await clickText(app, "#tree .tree_name", "logs");
    await clickText(app, "#tree .tree_name", "app.log");
    await app.key("ctrl+f");
    await waitFor("the find box", async () => (await panel(page)).focus === "find_query");
    await xdotool("type", "--delay", "20", "ERROR disk 19999");
    const layout = () => page.evaluate(() => {
      const edges = (selector, side) => [...new Set([...document.querySelectorAll(selector)]
          .filter((el) => el.offsetParent !== null).map((el) => Math.round(el.getBoundingClientRect()[side])))];
      const tree = document.getElementById("tree_pane");
      const find = document.getElementById("find_query");
      return {sizes: edges("#tree_pane .tree_size", "right").length, dates: edges("#tree_pane .tree_date", "left").length,
        sideways: tree.scrollWidth > tree.clientWidth, findFits: find.scrollWidth <= find.clientWidth};
    });
    for (const [width, height] of [[800, 550], [640, 480]]) {
      await xdotool("windowsize", "--sync", id, width, height);
      await app.waitForGeometry(width, height);
      const shot = await windowShot(id, `look-panel-${width}x${height}.png`);
      const l = await layout();
      assert.deepEqual(l, {sizes: 1, dates: width === 640 ? 0 : 1, sideways: false, findFits: true},
                       `${width}x${height}: ${shot}`);
    }
    await app.key("Escape");
    await app.key("Escape");
    await waitFor("the panel closed", async () => !(await panel(page)).open);
    await sleep(500);
    assert.deepEqual([(await app.geometry()).width, (await app.geometry()).height], [640, 480]);
    await xdotool("windowsize", "--sync", id, before.width, before.height);
    await app.waitForGeometry(before.width, before.height);
  });

  test("the bridge serves only this window's outputs", async () => {
    const page = await app.page();
    const ask = (call) => page.evaluate((c) => new Promise((resolve) => {
      const [name, ...args] = c;
      window.bridge[name](...args, resolve);
    }), call);
    const refused = {error: "only the results decrypted in this window can be opened"};
    assert.deepEqual(await ask(["contents", "/etc/passwd", 10]), refused);
    assert.deepEqual(await ask(["folder", tarball, "", 0, 10]), refused);
    assert.deepEqual(await ask(["lines", tarball, 0, 0, 10]), refused);
    assert.deepEqual(await ask(["searchAll", path.join(work, "bundle.enc"), "a"]), refused);
    assert.deepEqual(await ask(["extractAll", tarball, true]), refused);
    assert.equal(await ask(["showInFolder", "/etc"]), false);
    // What it wrote and what Extract all made are served.
    const {entries} = await ask(["folder", output, "bundle/logs", 0, 100]);
    const appLog = entries.find((e) => e.name === "app.log").member;
    assert.deepEqual(await ask(["lines", output, appLog, 0, 2]), {first: 0, total: 40,
      lines: fs.readFileSync(path.join(folder, "logs", "app.log"), "utf8").split("\n").slice(0, 2)});
    assert.equal(await ask(["copyPath", path.join(work, "decrypted_bundle")]), true);
  });
});

// A bundle whose tar GNU tar made with -S: a log stored sparse (1,200 lines
// around a 4 MiB hole) before a member holding the only NEXTMEMBER, and a
// log of 20,000 lines that each hold "entry".
describe("a sparse member and a long find", () => {
  let app;
  let work;
  let tarball;
  before(async () => {
    work = tempDir("orvane-look-sparse-");
    const dir = path.join(work, "bundle");
    fs.mkdirSync(dir);
    const numbered = (from, to, text) =>
      Array.from({length: to - from}, (_, i) => `line ${String(from + i + 1).padStart(4, "0")} ${text}\n`).join("");
    const fd = fs.openSync(path.join(dir, "sparse.txt"), "w");
    const head = numbered(0, 600, "before the hole");
    fs.writeSync(fd, head);
    fs.writeSync(fd, numbered(600, 1200, "after the hole"), Buffer.byteLength(head) + 4 * 1048576);
    fs.closeSync(fd);
    fs.writeFileSync(path.join(dir, "other.txt"), "NEXTMEMBER\n");
    fs.writeFileSync(path.join(dir, "long.log"),
        Array.from({length: 20000}, (_, i) => `entry ${i + 1} of the long log`).join("\n") + "\n");
    tarball = path.join(work, "bundle.tar.gz");
    execFileSync("tar", ["-cSzf", tarball, "--format=gnu", "-C", work, "bundle/sparse.txt", "bundle/other.txt",
      "bundle/long.log"]);
    opensslFile(["-in", tarball, "-out", path.join(work, "bundle.enc")]);
    app = await App.start({args: ["-v"]});
    await app.page();
  });
  after(async () => {
    await app?.kill();
    fs.rmSync(work, {recursive: true, force: true});
  });

  test("a sparse member shows the file tar extracts, and its find and Search all stay in it", async () => {
    await walk(app, AES);
    await decrypt(app, path.join(work, "bundle.enc"));
    const page = await app.page();
    await clickText(app, "#status_list button", "Show contents");
    await waitFor("the tree", async () => (await panel(page)).tree.length > 0);
    await clickText(app, "#tree .tree_name", "bundle");
    await clickText(app, "#tree .tree_name", "sparse.txt");
    await waitFor("the first lines", async () => (await panel(page)).lines.length > 10);
    const extracted = execFileSync("tar", ["-xzOf", tarball, "bundle/sparse.txt"], {maxBuffer: 1 << 24})
        .toString("latin1").split("\n").slice(0, -1);
    assert.equal(extracted.length, 1200);
    await page.$eval("#viewer", (el) => (el.scrollTop = 1e9));
    await waitFor("the last line", async () => (await panel(page)).lines.at(-1)?.[0] === 1200);
    let v = await panel(page);
    assert.deepEqual(v.lines.at(-1), [1200, extracted.at(-1)]);
    assert.ok(v.lines.every(([n, text]) => !text.includes("NEXTMEMBER") && n <= 1200), JSON.stringify(v.lines));
    // The line after the hole begins with it: NULs, shown as boxes or blanks.
    await page.$eval("#viewer", (el) => (el.scrollTop = 590 * 20));
    await waitFor("the hole's line", async () => (await panel(page)).lines.some(([n]) => n === 601));
    v = await panel(page);
    assert.deepEqual(v.lines.find(([n]) => n === 600), [600, extracted[599]]);
    assert.deepEqual(v.lines.find(([n]) => n === 602), [602, extracted[601]]);
    await screenshot("look-sparse.png");

    await app.key("ctrl+f");
    await waitFor("the find box", async () => (await panel(page)).focus === "find_query");
    await xdotool("type", "--delay", "20", "NEXTMEMBER");
    await xdotool("key", "Return");
    await waitFor("the count", async () => (await panel(page)).find === "No hits");
    await app.key("Escape");

    await app.click("#search_all_query");
    await xdotool("type", "--delay", "20", "nextmember");
    await xdotool("key", "Return");
    await waitFor("the hits", async () => (await panel(page)).results.length > 0);
    v = await panel(page);
    assert.deepEqual([v.results, v.message], [["bundle/other.txt:1: NEXTMEMBER"], "1 line holds “nextmember”."]);
    await screenshot("look-sparse-search.png");
  });

  test("in a long member a find starts at the lines in sight, and Next and Prev go round every hit", async () => {
    const page = await app.page();
    await clickText(app, "#tree .tree_name", "long.log");
    await waitFor("the first lines", async () => (await panel(page)).lines.length > 10);
    await page.$eval("#viewer", (el) => (el.scrollTop = 1e9));
    await waitFor("the last line", async () => (await panel(page)).lines.at(-1)?.[0] === 20000);
    const top = (await panel(page)).lines[0][0];
    assert.ok(top > 19900, `${top}`);
    await app.key("ctrl+f");
    await waitFor("the find box", async () => (await panel(page)).focus === "find_query");
    await xdotool("type", "--delay", "20", "ENTRY");
    await xdotool("key", "Return");
    await waitFor("the count", async () => /^\d+ of 20000$/.test((await panel(page)).find || ""));
    let v = await panel(page);
    assert.deepEqual([v.find, v.current], [`${top} of 20000`, [top]]);
    await screenshot("look-long-find.png");
    // Past the last hit to the first, and back: each outside the hits at hand.
    for (let i = top; i < 20000; i++) await xdotool("key", "Return");
    await waitFor("the last hit", async () => (await panel(page)).find === "20000 of 20000");
    await xdotool("key", "Return");
    await waitFor("the first hit", async () => (await panel(page)).find === "1 of 20000");
    v = await panel(page);
    assert.deepEqual([v.current, v.lines.find(([n]) => n === 1)], [[1], [1, "entry 1 of the long log"]]);
    await xdotool("key", "shift+Return");
    await waitFor("the last hit again", async () => (await panel(page)).find === "20000 of 20000");
    assert.deepEqual((await panel(page)).current, [20000]);
  });
});

// The resident memory of the program and of its page's processes, in bytes.
function memoryOf(rootPid) {
  const children = new Map();
  for (const entry of fs.readdirSync("/proc").filter((e) => /^\d+$/.test(e))) {
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  const visit = (pid) => {
    try {
      total += Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]) * 1024;
    } catch {
      // gone meanwhile
    }
    for (const child of children.get(pid) || []) visit(child);
  };
  visit(rootPid);
  return total;
}

describe("a 1 GiB log", () => {
  let app;
  let work;
  let lineCount;
  const needles = [];
  before(async () => {
    work = tempDir("orvane-look-big-");
    // Numbered lines, with a needle here and there.
    const plain = path.join(work, "huge.log");
    const fd = fs.openSync(plain, "w");
    let written = 0;
    let n = 0;
    while (written < 2 ** 30) {
      const chunk = [];
      for (let i = 0; i < 20000; i++) {
        n += 1;
        const needle = n === 7 || n === 8000000 || n % 5000000 === 3;
        if (needle) needles.push(n);
        chunk.push(`${String(n).padStart(9, "0")} service=gateway status=ok latency=12ms` + (needle ? " needle" : ""));
      }
      const text = chunk.join("\n") + "\n";
      fs.writeSync(fd, text);
      written += Buffer.byteLength(text);
    }
    fs.closeSync(fd);
    lineCount = n;
    opensslFile(["-in", plain, "-out", path.join(work, "huge.enc")]);
    fs.rmSync(plain);
    app = await App.start({args: ["-v"]});
    await app.page();
  });
  after(async () => {
    await app?.kill();
    fs.rmSync(work, {recursive: true, force: true});
  });

  test("opens, scrolls to its end and is searched within 200 MB more memory", async () => {
    await walk(app, AES);
    await decrypt(app, path.join(work, "huge.enc"));
    const page = await app.page();
    await clickText(app, "#status_list button", "View");
    await waitFor("the first page", async () => (await panel(page)).lines.length > 10, 60000);
    const baseline = memoryOf(app.proc.pid);
    let peak = baseline;
    const sample = () => (peak = Math.max(peak, memoryOf(app.proc.pid)));
    assert.deepEqual((await panel(page)).lines[0], [1, "000000001 service=gateway status=ok latency=12ms"]);

    // Down to the end: the line count is learnt on the way.
    await waitFor("the last line", async () => {
      sample();
      await page.$eval("#viewer", (el) => (el.scrollTop = el.scrollHeight));
      return (await panel(page)).lines.at(-1)?.[0] === lineCount;
    }, 300000, 250);
    assert.deepEqual((await panel(page)).lines.at(-1),
        [lineCount, `${String(lineCount).padStart(9, "0")} service=gateway status=ok latency=12ms`]);
    await screenshot("look-huge-end.png");

    await page.$eval("#viewer", (el) => (el.scrollTop = 0));
    await app.key("ctrl+f");
    await waitFor("the find box", async () => (await panel(page)).focus === "find_query");
    await xdotool("type", "--delay", "20", "needle");
    await xdotool("key", "Return");
    await waitFor("the hits", async () => {
      sample();
      return /^\d+ of \d+$/.test((await panel(page)).find || "");
    }, 300000, 250);
    assert.deepEqual([(await panel(page)).find, (await panel(page)).current], [`1 of ${needles.length}`, [needles[0]]]);
    // Each hit in turn, its line fetched where it lies.
    for (let i = 1; i < needles.length; i++) {
      await xdotool("key", "Return");
      await waitFor(`hit ${i + 1}`, async () => (await panel(page)).current[0] === needles[i], 60000);
      const v = await panel(page);
      assert.deepEqual(v.lines.find(([n]) => n === needles[i]),
          [needles[i], `${String(needles[i]).padStart(9, "0")} service=gateway status=ok latency=12ms needle`]);
      sample();
    }
    await screenshot("look-huge-find.png");
    sample();
    assert.ok(peak - baseline < 200 * 1024 * 1024,
              `memory grew by ${Math.round((peak - baseline) / 1048576)} MB`);
  });
});

// Drives the page in Debian's Chromium through puppeteer-core, with a stub of
// the window shell's bridge injected before the page's scripts. The stub
// records every request and lets a test answer each one when it chooses.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const puppeteer = require("puppeteer-core");
const {startServer} = require("./server");

const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";

// Input files that a test can choose, and the full paths that the stub bridge
// reports for them.
const FILES = {
  "backup.enc": "C:\\cases\\backup.enc",
  "other.enc": "C:\\cases\\other.enc",
  "third.enc": "C:\\cases\\third.enc",
};

// Decrypted results that the stub's look-inside calls serve, by output path.
// A member's text is `lines`, or `generate` lines made on demand ("line N of
// NAME", with "ERROR" on every 1000th); `unknownTotal` keeps its line count
// from the page until its last page was asked for, as a gzip stream's is.
const RESULTS = {
  "C:\\cases\\decrypted_backup.tar.gz": {
    form: "archive", contentType: "application/gzip", description: "archive of 9 members",
    members: [
      {path: "logs/", kind: "directory", mtime: 1700000000},
      {path: "logs/app.log", kind: "file", size: 246, mtime: 1700000100, text: true, lines: [
        "2024-01-01 start", "2024-01-01 Error: disk almost full", "2024-01-01 retrying",
        "2024-01-02 ERROR again, error twice", "2024-01-02 stop",
        "a very long line " + "without a break ".repeat(40) + "END", "last line mentions error"]},
      {path: "logs/big.log", kind: "file", size: 4000000, mtime: 1700000200, text: true,
        generate: 100000, unknownTotal: true},
      {path: "logs/old/rotated.log", kind: "file", size: 30, mtime: 1600000000, text: true,
        lines: ["rotated long ago", "no error here? error."]},
      {path: "huge.log", kind: "file", size: 1073741824, mtime: 1700000300, text: true, generate: 10000000},
      {path: "config/<img src=x onerror=window.__pwned=1>.conf", kind: "file", size: 60, mtime: 1700000400,
        text: true, lines: ["<b>bold</b> <img src=x onerror=window.__pwned=2> error", "&amp; stays &amp;"]},
      {path: "image.png", kind: "file", size: 2048, mtime: 1700000500, text: false, contentType: "image/png"},
      {path: "current", kind: "symlink", target: "logs/app.log", mtime: 1700000600},
      {path: "empty.txt", kind: "file", size: 0, mtime: 1700000700, text: true, lines: []},
    ],
  },
  // 100,000 members in one folder and one beside it, made in the page.
  "C:\\cases\\decrypted_many.tar.gz": {
    form: "archive", contentType: "application/gzip", description: "archive of 100001 members",
    many: 100000, members: [],
  },
  "C:\\cases\\decrypted_other.tar.gz": {
    form: "text", contentType: "text/plain; charset=utf-8", description: "plain text, 41 bytes",
    members: [{path: "decrypted_other.tar.gz", kind: "file", size: 41, mtime: 0, text: true,
      lines: ["option = 1", "another option = 2", "# error-free"]}],
  },
};

// Runs in the page before any of its scripts: the shell's side of the contract.
function installStubBridge(options) {
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__violations.push(`${e.effectiveDirective} ${e.blockedURI}`);
  });
  if (options.module) window.module = {exports: {}, id: "stub-module"};
  if (!options.bridge) return;
  const sent = [];
  const callbacks = [];
  const stub = {sent, callbacks, asked: [], answers: [], cancelled: [], shown: [], copied: [],
    actionResult: true};
  window.__stub = stub;
  window.bridge = {
    ready: options.ready,
    sendMessage(message, callback) {
      sent.push(JSON.parse(JSON.stringify(message)));
      callbacks.push(callback);
    },
    filePath(file) {
      return options.paths[file.name] || "";
    },
    // A dropped file has a path only when the test says so.
    dropPaths(files) {
      return Array.from(files, (file) => options.paths[file.name] || "");
    },
    recognise(path, password, callback) {
      stub.asked.push({path, password});
      stub.answers.push(callback);
    },
    cancel(path) {
      stub.cancelled.push(path);
    },
    showInFolder(path, callback) {
      stub.shown.push(path);
      setTimeout(() => callback(stub.actionResult), 0);
    },
    copyPath(path, callback) {
      stub.copied.push(path);
      setTimeout(() => callback(stub.actionResult), 0);
    },
  };
  if (options.results) installStubContents(stub, options.results);
}

// The look-inside calls over `results`, each answered as an event of its
// own; stub.look records the calls.
function installStubContents(stub, results) {
  const look = {calls: [], closed: [], existing: new Set(), answers: {}, panel: []};
  for (const result of Object.values(results)) {
    if (!result.many) continue;
    result.members = [{path: "top.txt", kind: "file", size: 5, mtime: 1700000000, text: true, lines: ["top"]}];
    for (let i = 0; i < result.many; i++) {
      result.members.push({path: `big/file-${String(i).padStart(6, "0")}.log`, kind: "file", size: 1000 + i,
        mtime: 1700000000, text: true, lines: [`file ${i}`]});
    }
  }
  stub.look = look;
  const later = (callback, value) => setTimeout(() => callback(value), 0);
  const lineOf = (member, n) => {
    if (member.lines) return member.lines[n];
    if (n >= member.generate) return undefined;
    return `line ${n + 1} of ${member.path}` + ((n + 1) % 1000 === 0 ? " ERROR" : "");
  };
  const count = (member) => (member.lines ? member.lines.length : member.generate);
  const holds = (text, query) => text.replace(/[A-Z]/g, (c) => c.toLowerCase())
      .includes(query.replace(/[A-Z]/g, (c) => c.toLowerCase()));
  const findIn = (member, index, query, hits, max) => {
    let total = 0;
    for (let n = 0; n < count(member); n++) {
      const text = lineOf(member, n);
      if (!holds(text, query)) continue;
      total += 1;
      if (hits.length < max) hits.push({member: index, line: n, text});
    }
    return total;
  };
  // The shell's listing by folder (decrypter/member_tree.h): keys of the
  // members' paths without empty and "." parts, folders first, then names.
  const record = (m, i) => ({member: i, path: m.path, kind: m.kind, size: m.size || 0, mtime: m.mtime || 0,
    target: m.target || "", text: !!m.text, contentType: m.contentType || ""});
  const folders = (result) => {
    if (result.folders) return result.folders;
    const top = {entries: new Map()};
    result.folders = new Map([["", top]]);
    result.members.forEach((m, i) => {
      const parts = m.path.split("/").filter((p) => p !== "" && p !== ".");
      let folder = top;
      let key = "";
      parts.forEach((part, n) => {
        key = key ? `${key}/${part}` : part;
        let entry = folder.entries.get(part);
        if (!entry) {
          entry = {name: part, key, member: -1, folder: false};
          folder.entries.set(part, entry);
        }
        if (n < parts.length - 1 || m.kind === "directory") {
          entry.folder = true;
          if (!result.folders.has(key)) result.folders.set(key, {entries: new Map()});
        }
        if (n === parts.length - 1) entry.member = i;
        folder = result.folders.get(key);
      });
    });
    return result.folders;
  };
  const listed = (result, key, first, n) => {
    const folder = folders(result).get(key);
    if (!folder) return {error: `no such folder in the result: ${key}`};
    const all = [...folder.entries.values()].sort((a, b) =>
      (a.folder === b.folder ? 0 : a.folder ? -1 : 1) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    return {entries: all.slice(first, first + n).map((e) => Object.assign(
        e.member >= 0 ? record(result.members[e.member], e.member) :
          {path: e.key, kind: "directory", size: 0, mtime: 0, target: "", text: false, contentType: ""},
        {name: e.name, key: e.key, member: e.member, folder: e.folder,
          children: e.folder ? folders(result).get(e.key).entries.size : 0})), total: all.length};
  };
  Object.assign(window.bridge, {
    resultShape(path) {
      const result = results[path];
      return result ? {form: result.form, contentType: result.contentType} : null;
    },
    contents(path, n, callback) {
      look.calls.push(["contents", path, n]);
      if (look.answers.contents) return later(callback, look.answers.contents);
      const result = results[path];
      if (!result) return later(callback, {error: "refused"});
      later(callback, Object.assign({form: result.form, description: result.description,
        count: result.members.length}, listed(result, "", 0, n)));
    },
    folder(path, key, first, n, callback) {
      look.calls.push(["folder", key, first, n]);
      later(callback, Object.assign({folder: key, first}, listed(results[path], key, first, n)));
    },
    lines(path, member, first, n, callback) {
      look.calls.push(["lines", member, first, n]);
      const m = results[path].members[member];
      const lines = [];
      for (let i = first; i < first + n && lineOf(m, i) !== undefined; i++) lines.push(lineOf(m, i));
      const end = first + lines.length >= count(m);
      later(callback, {first, lines, total: m.unknownTotal && !end ? -1 : count(m)});
    },
    // As the program lists them: all hits counted, a window of 5000 (or
    // look.findWindow) listed from the first at or after line `from`, led
    // by up to half as many before it (more when fewer follow).
    find(path, member, query, from, callback) {
      look.calls.push(["find", member, query, from]);
      const size = look.findWindow || 5000;
      const all = [];
      findIn(results[path].members[member], member, query, all, Infinity);
      let before = all.findIndex((hit) => hit.line >= from);
      if (before < 0) before = all.length;
      const after = all.length - before;
      const lead = Math.min(before, Math.max(Math.floor(size / 2), size - after));
      const first = before - lead;
      const hits = all.slice(first, before + Math.min(after, size - lead));
      later(callback, {hits: hits.map(({line, text}) => ({line, text})), first, total: all.length});
    },
    searchAll(path, query, callback) {
      look.calls.push(["searchAll", query]);
      const hits = [];
      let total = 0;
      results[path].members.forEach((m, i) => {
        if (m.text) total += findIn(m, i, query, hits, 300);
      });
      const named = [...new Set(hits.map((h) => h.member))];
      later(callback, {hits, total, members: named.map((i) => record(results[path].members[i], i))});
    },
    extractAll(path, force, callback) {
      look.calls.push(["extractAll", path, force]);
      const folder = path.replace(/\.tar\.gz$/, "");
      if (look.existing.has(folder) && !force) {
        return later(callback, {error: `${folder} already exists`, exists: true, target: folder});
      }
      look.existing.add(folder);
      later(callback, {folder});
    },
    closeContents(path) {
      look.closed.push(path);
    },
    showPanel(open) {
      look.panel.push(open);
    },
  });
}

class Browser {
  static async launch() {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-page-profile-"));
    const browser = await puppeteer.launch({
      executablePath: CHROMIUM,
      headless: true,
      userDataDir: profile,
      args: [
        "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--disable-dev-shm-usage", "--window-size=800,550",
      ],
      defaultViewport: {width: 800, height: 550},
      protocolTimeout: 30000,
    });
    const server = await startServer();
    const files = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-page-files-"));
    for (const name of Object.keys(FILES)) fs.writeFileSync(path.join(files, name), "U2FsdGVkX1+stub\n");
    return new Browser(browser, server, profile, files);
  }

  constructor(browser, server, profile, files) {
    this.browser = browser;
    this.server = server;
    this.profile = profile;
    this.files = files;
  }

  async close() {
    await this.browser.close();
    await this.server.close();
    fs.rmSync(this.profile, {recursive: true, force: true});
    fs.rmSync(this.files, {recursive: true, force: true});
  }

  // Opens the page and runs fn with a Page helper; afterwards checks that the
  // page made no request outside the local server, that every request of its
  // own was served, and that no script error occurred.
  async withPage(options, fn) {
    const opts = {bridge: true, ready: false, module: false, start: true, look: false, ...options};
    const page = await this.browser.newPage();
    const p = new Page(this, page);
    try {
      await p.open(opts);
      if (opts.start) await p.bridgeReady();
      await fn(p);
      await p.settle();
      assert.deepEqual(p.foreign, [], "requests outside the local server");
      assert.deepEqual(p.broken, [], "requests of the page that failed");
      assert.deepEqual(p.errors, [], "script errors in the page");
      assert.deepEqual(await p.violations(), [], "content security policy violations");
    } finally {
      await page.close();
    }
  }
}

class Page {
  constructor(browser, page) {
    this.owner = browser;
    this.page = page;
    this.console = [];
    this.errors = [];
    this.foreign = [];
    this.broken = [];
  }

  async open(opts) {
    const {page} = this;
    const origin = this.owner.server.origin;
    if (opts.viewport) await page.setViewport(opts.viewport);
    page.on("console", (msg) => this.console.push(msg.text()));
    page.on("pageerror", (err) => this.errors.push(String(err)));
    await page.setRequestInterception(true);
    page.on("request", (req) => {
      if (req.url().startsWith(origin + "/")) {
        req.continue();
      } else {
        this.foreign.push(req.url());
        req.abort();
      }
    });
    page.on("requestfailed", (req) => {
      if (req.url().startsWith(origin + "/")) this.broken.push(`${req.url()} ${req.failure()?.errorText}`);
    });
    page.on("response", (res) => {
      // The browser asks for a favicon of its own accord; the page links none.
      if (res.status() >= 400 && !res.url().endsWith("/favicon.ico")) {
        this.broken.push(`${res.url()} ${res.status()}`);
      }
    });
    if (opts.timezone) await page.emulateTimezone(opts.timezone);
    await page.evaluateOnNewDocument(installStubContents.toString());
    await page.evaluateOnNewDocument(installStubBridge, {
      bridge: opts.bridge, ready: opts.ready, module: opts.module, paths: FILES,
      results: opts.look ? RESULTS : null,
    });
    await page.goto(`${origin}/index.html`, {waitUntil: "load"});
  }

  // The shell's ready event.
  async bridgeReady() {
    await this.page.evaluate(() => document.dispatchEvent(new Event("bridge-ready")));
  }

  // Lets pending events, fonts and requests finish.
  async settle() {
    await this.page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => setTimeout(r, 50))));
  }

  // What the user sees of the wizard and the form.
  async view() {
    return this.page.evaluate(() => {
      const visible = (el) => !!el && el.offsetParent !== null && getComputedStyle(el).display !== "none";
      const paragraphs = [...document.querySelectorAll("#prompt p")];
      const chosen = paragraphs.find((p) => p.textContent.startsWith("You have chosen "));
      // The rows that show a file; the first row, the page's own, shows none
      // while it is "free".
      const rows = [...document.querySelectorAll("#status_list .status_row:not(.free)")].map((row) => {
        const name = row.querySelector(".file_name");
        return {
          name: visible(name) ? name.textContent : null,
          success: row.querySelector(".success_message").textContent,
          fail: row.querySelector(".fail_message").textContent,
          controls: [...row.querySelectorAll(".status_controls > *")]
              .filter((el) => el.textContent !== "" || el.classList.contains("progress_bar"))
              .map((el) => el.classList.contains("progress_bar") ? "[bar]" : el.textContent),
        };
      });
      return {
        chosen: chosen ? chosen.querySelector("b")?.textContent ?? "(not bold)" : null,
        prompt: paragraphs.filter((p) => p !== chosen).map((p) => p.textContent),
        buttons: [...document.querySelectorAll("#options button")].map((b) => b.textContent),
        form: visible(document.getElementById("upload_wrapper")),
        answers: document.getElementById("answers").textContent,
        recognise: visible(document.getElementById("recognise")),
        recogniseMessage: document.getElementById("recognise_message").textContent,
        candidates: [...document.querySelectorAll("#candidates button")].map((b) => b.textContent),
        // The page's status spans, found by their ids.
        success: document.getElementById("success_message").textContent,
        fail: document.getElementById("fail_message").textContent,
        rows,
        file: document.getElementById("in_file").files.length,
        files: [...document.getElementById("in_file").files].map((f) => f.name),
        password: document.getElementById("password").value,
      };
    });
  }

  // Presses the option button with this label.
  async choose(label) {
    const buttons = await this.page.$$("#options button");
    for (const button of buttons) {
      if ((await button.evaluate((b) => b.textContent)) === label) {
        await button.click();
        return;
      }
    }
    assert.fail(`no option "${label}" among ${JSON.stringify((await this.view()).buttons)}`);
  }

  async walk(labels) {
    for (const label of labels) await this.choose(label);
  }

  // Chooses files in the file input `selector` as the file dialog does.
  async pickFile(...names) {
    await this.pickFilesIn("#in_file", names);
  }

  async pickFilesIn(selector, names) {
    const input = await this.page.$(selector);
    await input.uploadFile(...names.map((name) => path.join(this.owner.files, name)));
  }

  // Drops files of these names onto the element `selector`, as the shell
  // passes a drop on; the stub knows the paths of the names in FILES only.
  async drop(selector, names) {
    return this.page.$eval(selector, (el, files) => {
      const transfer = new DataTransfer();
      for (const name of files) transfer.items.add(new File(["U2FsdGVkX1+stub\n"], name));
      const options = {dataTransfer: transfer, bubbles: true, cancelable: true};
      // The browser takes the drop only when both of these are cancelled.
      const enter = new DragEvent("dragenter", options);
      el.dispatchEvent(enter);
      const over = new DragEvent("dragover", options);
      el.dispatchEvent(over);
      const drop = new DragEvent("drop", options);
      el.dispatchEvent(drop);
      return {accepted: enter.defaultPrevented && over.defaultPrevented, handled: drop.defaultPrevented};
    }, names);
  }

  // The shell's progress event for the request of input `path`.
  async progress(path, done, total) {
    await this.page.evaluate((detail) => {
      document.dispatchEvent(new CustomEvent("bridge-progress", {detail}));
    }, {path, done, total});
  }

  // Answers recognition number `index` as the shell does.
  async recognised(index, answer) {
    await this.page.evaluate((i, a) => new Promise((done) => setTimeout(() => {
      try {
        window.__stub.answers[i](a);
      } finally {
        done();
      }
    }, 0)), index, answer);
    await this.settle();
  }

  async stub() {
    return this.page.evaluate(() => {
      const {sent, asked, cancelled, shown, copied} = window.__stub;
      return {sent, asked, cancelled, shown, copied};
    });
  }

  async typePassword(text) {
    await this.page.click("#password", {clickCount: 3});
    await this.page.type("#password", text);
  }

  async pressDecrypt() {
    await this.page.click("#goDecrypt");
  }

  async pressReturn() {
    await this.page.click("#return button");
  }

  async sent() {
    return this.page.evaluate(() => window.__stub.sent);
  }

  // Answers request number `index` the way the shell does, as an event of its
  // own; no envelope means the empty reply.
  async reply(index, envelope) {
    await this.page.evaluate((i, env) => new Promise((done) => setTimeout(() => {
      try {
        const callback = window.__stub.callbacks[i];
        if (env === null) callback();
        else callback(env);
      } finally {
        done();
      }
    }, 0)), index, envelope === undefined ? null : envelope);
  }

  async violations() {
    return this.page.evaluate(() => window.__violations.splice(0));
  }

  async style(selector, properties) {
    return this.page.$eval(selector, (el, props) => {
      const cs = getComputedStyle(el);
      return Object.fromEntries(props.map((p) => [p, cs.getPropertyValue(p)]));
    }, properties);
  }
}

module.exports = {Browser, FILES, RESULTS, CHROMIUM};

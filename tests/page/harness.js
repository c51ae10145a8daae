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
  window.__stub = {sent, callbacks};
  window.bridge = {
    ready: options.ready,
    sendMessage(message, callback) {
      sent.push(JSON.parse(JSON.stringify(message)));
      callbacks.push(callback);
    },
    filePath(file) {
      return options.paths[file.name] || "";
    },
  };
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
    const opts = {bridge: true, ready: false, module: false, start: true, ...options};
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
    await page.evaluateOnNewDocument(installStubBridge, {
      bridge: opts.bridge, ready: opts.ready, module: opts.module, paths: FILES,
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
      return {
        chosen: chosen ? chosen.querySelector("b")?.textContent ?? "(not bold)" : null,
        prompt: paragraphs.filter((p) => p !== chosen).map((p) => p.textContent),
        buttons: [...document.querySelectorAll("#options button")].map((b) => b.textContent),
        form: visible(document.getElementById("upload_wrapper")),
        success: document.getElementById("success_message").textContent,
        fail: document.getElementById("fail_message").textContent,
        file: document.getElementById("in_file").files.length,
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

  async pickFile(name) {
    const input = await this.page.$("#in_file");
    await input.uploadFile(path.join(this.owner.files, name));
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

module.exports = {Browser, FILES, CHROMIUM};

// Start-up failures and the command line of the window program: these end
// before any window could open.
import assert from "node:assert/strict";
import {spawnSync} from "node:child_process";
import {test} from "node:test";

import {BIN, tempDir} from "./lib.mjs";

function runProgram(args, env = {}) {
  const childEnv = {...process.env, XDG_DATA_HOME: tempDir(), ...env};
  for (const [name, value] of Object.entries(childEnv)) {
    if (value === undefined) delete childEnv[name];
  }
  const result = spawnSync(BIN, args, {env: childEnv, encoding: "utf8", timeout: 60000});
  return {status: result.status, signal: result.signal, out: result.stdout, err: result.stderr};
}

const USAGE_LINES = ["shows the Debug menu entry, which opens the developer tools (default true)", "Saves log to file",
  "if true, then log level is debug", "the logger's filename", "the logger's app name"];

test("help and bad switches: the list of switches on stderr, exit status 2, nothing logged", () => {
  for (const [args, problem] of [
    [["-h"], null],
    [["--help"], null],
    [["-x"], "flag provided but not defined: -x"],
    [["-v", "-d=maybe"], 'invalid boolean value "maybe" for -d: parse error'],
    [["-logger-filename"], "flag needs an argument: -logger-filename"],
  ]) {
    // No display either: the command line is read before anything else.
    const r = runProgram(args, {DISPLAY: undefined, WAYLAND_DISPLAY: undefined});
    assert.equal(r.status, 2, `${args}: ${r.err}`);
    assert.equal(r.out, "", `${args}: nothing is logged`);
    if (problem) assert.ok(r.err.startsWith(problem + "\n"), r.err);
    for (const line of USAGE_LINES) assert.ok(r.err.includes(line), `${args} lacks ${line}`);
  }
});

test("no display: one fatal line and exit status 1, at once", () => {
  const r = runProgram(["-logger-app-name", "no display"],
                       {DISPLAY: undefined, WAYLAND_DISPLAY: undefined, QT_QPA_PLATFORM: undefined});
  assert.equal(r.status, 1, r.out + r.err);
  const entries = r.out.trim().split("\n").map((l) => JSON.parse(l));
  const fatal = entries.filter((e) => e.level === "fatal");
  assert.equal(fatal.length, 1, r.out);
  assert.equal(fatal[0].msg, "running bootstrap failed: creating the window shell failed: " +
               "no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
  for (const e of entries) assert.equal(e.app_name, "no display");
});

test("a display that does not answer: one fatal line and exit status 1", () => {
  const r = runProgram([], {DISPLAY: ":1999", QTWEBENGINE_CHROMIUM_FLAGS: "--no-sandbox"});
  assert.equal(r.status, 1, r.out + r.err);
  const fatal = r.out.trim().split("\n").map((l) => JSON.parse(l)).filter((e) => e.level === "fatal");
  assert.equal(fatal.length, 1, r.out);
  assert.match(fatal[0].msg, /^running bootstrap failed: /);
});

test("as root with the page's sandbox on: a clear fatal line instead of Chromium's refusal",
    {skip: process.getuid() !== 0 && "not running as root"}, () => {
      const r = runProgram([], {QTWEBENGINE_CHROMIUM_FLAGS: undefined,
                                QTWEBENGINE_DISABLE_SANDBOX: undefined});
      assert.equal(r.status, 1, r.out + r.err);
      const fatal = r.out.trim().split("\n").map((l) => JSON.parse(l))
          .filter((e) => e.level === "fatal");
      assert.equal(fatal.length, 1, r.out);
      assert.match(fatal[0].msg, /^running bootstrap failed: creating the window shell failed: .*--no-sandbox/);
    });

// Inside a result: the panel that "Show contents" and "View" open, over the
// stub's look-inside calls (harness.js, RESULTS): the tree, the viewer and
// its pages of lines, find, search over all files, Extract all, text that
// stays text, and the keyboard.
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

const ARCHIVE = "C:\\cases\\decrypted_backup.tar.gz";
const TEXT = "C:\\cases\\decrypted_other.tar.gz";
const LOOK = {look: true, timezone: "UTC"};
const success = (output) => ({name: "msg_payload.callback", payload: {output, errorMsg: ""}});

// Decrypts backup.enc (an archive) and other.enc (a text) through the form.
async function decrypted(p) {
  await p.walk(["Windows"]);
  await p.pickFile("backup.enc", "other.enc");
  await p.pressDecrypt();
  await p.reply(0, success(ARCHIVE));
  await p.reply(1, success(TEXT));
}

async function pressRowButton(p, rowIndex, label) {
  await p.page.evaluate((i, l) => [...document.querySelectorAll("#status_list .status_row")[i]
      .querySelectorAll("button")].find((b) => b.textContent === l).click(), rowIndex, label);
  await p.settle();
}

// What the panel shows.
async function panel(p) {
  return p.page.evaluate(() => {
    const shown = (el) => !!el && el.offsetParent !== null;
    const text = (id) => document.getElementById(id).textContent;
    return {
      open: !document.getElementById("contents").hidden,
      page: shown(document.getElementById("wrapper")),
      name: text("contents_name"),
      description: text("contents_description"),
      tree: [...document.querySelectorAll("#tree .tree_item")].filter(shown).map((item) =>
        [item.getAttribute("aria-level"), item.getAttribute("aria-expanded"),
          ...[...item.children].slice(1).map((el) => el.textContent)].join("|") +
        (item.classList.contains("chosen") ? " *" : "")),
      title: text("member_title"),
      message: shown(document.getElementById("pane_message")) ? text("pane_message") : "",
      viewer: shown(document.getElementById("viewer")),
      lines: [...document.querySelectorAll("#viewer_lines .line")].map((line) =>
        [Number(line.querySelector(".line_number").textContent), line.querySelector(".line_text").textContent]),
      current: [...document.querySelectorAll("#viewer_lines .line.current_hit .line_number")].map((el) =>
        Number(el.textContent)),
      marks: [...document.querySelectorAll("#viewer_lines mark")].map((m) => m.textContent),
      find: shown(document.getElementById("find_bar")) ? text("find_count") : null,
      results: [...document.querySelectorAll("#search_results .search_hit")].map((el) => el.textContent),
      extract: shown(document.getElementById("extract_all")) ? text("extract_note") : null,
      searchAll: shown(document.getElementById("search_all")),
      focus: document.activeElement.id || document.activeElement.textContent,
    };
  });
}

async function clickTree(p, name) {
  await p.page.evaluate((n) => [...document.querySelectorAll("#tree .tree_item")]
      .find((item) => item.querySelector(".tree_name").textContent === n).click(), name);
  await p.settle();
}

// Scrolls the viewer to `top` pixels and waits for the lines there.
async function scrollViewer(p, top) {
  await p.page.$eval("#viewer", (el, t) => (el.scrollTop = t), top);
  await p.settle();
  await p.settle();
}

const linesAsked = async (p) => (await p.page.evaluate(() => window.__stub.look.calls))
    .filter((c) => c[0] === "lines");

describe("the tree of members", () => {
  test("an archive's row offers Show contents, a text's View; the panel lists the tree and goes back", async () => {
    await browser.withPage(LOOK, async (p) => {
      await decrypted(p);
      assert.deepEqual((await p.view()).rows.map((r) => r.controls), [
        ["Show in folder", "Copy path", "Show contents"], ["Show in folder", "Copy path", "View"]]);

      await pressRowButton(p, 0, "Show contents");
      let v = await panel(p);
      assert.deepEqual([v.open, v.page, v.name, v.description],
          [true, false, "decrypted_backup.tar.gz", "archive of 9 members"]);
      // Folders first, then files, by name; level, expanded, name, size, date.
      assert.deepEqual(v.tree, [
        "1|false|config||",
        "1|false|logs||2023-11-14 22:13",
        "1||current → logs/app.log||2023-11-14 22:23",
        "1||empty.txt|0 bytes|2023-11-14 22:25",
        "1||huge.log|1.0 GiB|2023-11-14 22:18",
        "1||image.png|2.0 KiB|2023-11-14 22:21",
      ]);
      assert.equal(v.message, "Choose a file on the left to see it.");
      assert.equal(v.focus, "▸config");

      await clickTree(p, "logs");
      await clickTree(p, "old");
      v = await panel(p);
      assert.deepEqual(v.tree.slice(1, 6), [
        "1|true|logs||2023-11-14 22:13",
        "2|true|old||",
        "3||rotated.log|30 bytes|2020-09-13 12:26",
        "2||app.log|246 bytes|2023-11-14 22:15",
        "2||big.log|3.8 MiB|2023-11-14 22:16",
      ]);
      await clickTree(p, "logs");
      assert.equal((await panel(p)).tree.length, 6, "collapsed again");

      await clickTree(p, "image.png");
      v = await panel(p);
      assert.deepEqual([v.title, v.message, v.viewer, v.tree[5]], ["image.png · 2.0 KiB · 2023-11-14 22:21",
        "Binary data (image/png), 2.0 KiB (2048 bytes)", false, "1||image.png|2.0 KiB|2023-11-14 22:21 *"]);
      await clickTree(p, "current → logs/app.log");
      assert.equal((await panel(p)).message, "A symbolic link to logs/app.log");

      await p.page.click("#contents_back");
      v = await panel(p);
      assert.deepEqual([v.open, v.page, v.focus], [false, true, "Show contents"]);
      assert.deepEqual(await p.page.evaluate(() => window.__stub.look.closed), [ARCHIVE]);
      // The window made room for the panel, and was told it closed.
      assert.deepEqual(await p.page.evaluate(() => window.__stub.look.panel), [true, false]);
    });
  });

  test("View opens a text result straight in the viewer, without tree, search or Extract all", async () => {
    await browser.withPage(LOOK, async (p) => {
      await decrypted(p);
      await pressRowButton(p, 1, "View");
      const v = await panel(p);
      assert.deepEqual([v.description, v.title, v.tree.length > 0, v.searchAll, v.extract],
          ["plain text, 41 bytes", "decrypted_other.tar.gz · 41 bytes", false, false, null]);
      assert.deepEqual(v.lines, [[1, "option = 1"], [2, "another option = 2"], [3, "# error-free"]]);
    });
  });

  test("a result the shell cannot open says why", async () => {
    await browser.withPage(LOOK, async (p) => {
      await decrypted(p);
      await p.page.evaluate(() => (window.__stub.look.answers.contents = {error: "Unexpected end of the gzip stream"}));
      await pressRowButton(p, 0, "Show contents");
      const v = await panel(p);
      assert.deepEqual([v.message, v.tree], ["Error: Unexpected end of the gzip stream", []]);
    });
  });
});

describe("the viewer", () => {
  test("numbered lines in monospace, one line a line until Wrap is on, in the page's colours", async () => {
    await browser.withPage(LOOK, async (p) => {
      await decrypted(p);
      await pressRowButton(p, 0, "Show contents");
      await clickTree(p, "logs");
      await clickTree(p, "app.log");
      const v = await panel(p);
      assert.equal(v.title, "logs/app.log · 246 bytes · 2023-11-14 22:15");
      assert.deepEqual(v.lines.map((l) => l[0]), [1, 2, 3, 4, 5, 6, 7]);
      assert.equal(v.lines[1][1], "2024-01-01 Error: disk almost full");
      const look = await p.style("#viewer .line_text", ["font-family", "white-space", "color"]);
      assert.match(look["font-family"], /monospace/);
      assert.deepEqual([look["white-space"], look.color], ["pre", "rgb(50, 54, 63)"]);
      assert.deepEqual(await p.style("#viewer", ["background-color"]), {"background-color": "rgb(244, 236, 223)"});
      const height = () => p.page.$eval("#viewer_lines .line:nth-child(6)", (el) => el.getBoundingClientRect().height);
      const wide = () => p.page.$eval("#viewer", (el) => el.scrollWidth > el.clientWidth);
      assert.deepEqual([await height(), await wide()], [20, true]);
      await p.page.click("#wrap_lines");
      await p.settle();
      assert.ok((await height()) > 20);
      assert.equal(await wide(), false);
      assert.equal((await p.style("#viewer .line_text", ["white-space"]))["white-space"], "pre-wrap");
    });
  });

  test("a long member: only the lines in sight are in the page, asked for a page at a time", async () => {
    await browser.withPage(LOOK, async (p) => {
      await decrypted(p);
      await pressRowButton(p, 0, "Show contents");
      await clickTree(p, "logs");
      await clickTree(p, "big.log");
      let v = await panel(p);
      assert.deepEqual(v.lines[0], [1, "line 1 of logs/big.log"]);
      assert.ok(v.lines.length < 40, `${v.lines.length} lines in the page`);

      // Its line count is not known yet: the scroll range stands for the
      // lines its size holds at the length of those seen; the end, once
      // reached, sets it right.
      const range = () => p.page.$eval("#viewer_spacer", (el) => el.getBoundingClientRect().height);
      const seen = (await linesAsked(p)).length === 1 && v.lines.length;
      const perLine = await p.page.evaluate(() => {
        const lines = [...Array(200).keys()].map((n) => `line ${n + 1} of logs/big.log` + ((n + 1) % 1000 ? "" : " ERROR"));
        return lines.reduce((sum, l) => sum + l.length + 1, 0) / 200;
      });
      assert.ok(seen);
      assert.equal(await range(), Math.ceil(4000000 / perLine) * 20);
      await scrollViewer(p, 1e9);
      await scrollViewer(p, 1e9);
      v = await panel(p);
      assert.deepEqual(v.lines.at(-1), [100000, "line 100000 of logs/big.log ERROR"]);
      assert.equal(v.lines.length, v.lines.at(-1)[0] - v.lines[0][0] + 1);
      assert.equal(await range(), 100000 * 20);

      await scrollViewer(p, 20 * 150);
      v = await panel(p);
      assert.deepEqual(v.lines[0], [151, "line 151 of logs/big.log"]);
      const asked = await linesAsked(p);
      assert.ok(asked.every((c) => c[1] === 2 && c[3] === 200 && c[2] % 200 === 0), JSON.stringify(asked));
      assert.ok(asked.length <= 8, JSON.stringify(asked));
      assert.ok((await p.page.$$("#viewer_lines .line")).length < 40);
    });
  });

  test("ten million lines scroll by proportion from the first to the last", async () => {
    await browser.withPage(LOOK, async (p) => {
      await decrypted(p);
      await pressRowButton(p, 0, "Show contents");
      await clickTree(p, "huge.log");
      await p.settle();
      const range = await p.page.$eval("#viewer_spacer", (el) => el.getBoundingClientRect().height);
      assert.equal(range, 8000000);
      await scrollViewer(p, 1e9);
      let v = await panel(p);
      assert.deepEqual(v.lines.at(-1), [10000000, "line 10000000 of huge.log ERROR"]);
      await scrollViewer(p, (8000000 - (await p.page.$eval("#viewer", (el) => el.clientHeight))) / 2);
      v = await panel(p);
      assert.ok(Math.abs(v.lines[0][0] - 5000000) < 20, `${v.lines[0][0]}`);
      const asked = await linesAsked(p);
      assert.ok(asked.length <= 8 && asked.every((c) => c[3] === 200), JSON.stringify(asked));
    });
  });

  test("an empty member says so, and offers neither Find nor Wrap", async () => {
    await browser.withPage(LOOK, async (p) => {
      await decrypted(p);
      await pressRowButton(p, 0, "Show contents");
      const tools = () => p.page.evaluate(() => ["find_open", "wrap_toggle"].map((id) =>
        document.getElementById(id).offsetParent !== null));
      await clickTree(p, "huge.log");
      assert.deepEqual(await tools(), [true, true]);
      await clickTree(p, "empty.txt");
      const v = await panel(p);
      assert.deepEqual([v.lines, v.message], [[], "The file is empty."]);
      assert.deepEqual(await tools(), [false, false]);
      await p.page.keyboard.down("Control");
      await p.page.keyboard.press("f");
      await p.page.keyboard.up("Control");
      assert.equal((await panel(p)).find, null, "Ctrl+F opens no find bar");
    });
  });
});

describe("find", () => {
  test("Ctrl+F finds every hit, marks them, counts them, and steps through them", async () => {
    await browser.withPage(LOOK, async (p) => {
      await decrypted(p);
      await pressRowButton(p, 0, "Show contents");
      await clickTree(p, "logs");
      await clickTree(p, "app.log");
      const {keyboard} = p.page;
      await keyboard.down("Control");
      await keyboard.press("f");
      await keyboard.up("Control");
      assert.equal((await panel(p)).focus, "find_query");
      await keyboard.type("error");
      await keyboard.press("Enter");
      await p.settle();
      let v = await panel(p);
      // Every occurrence in any case; the lines that hold one are the hits.
      assert.deepEqual(v.marks, ["Error", "ERROR", "error", "error"]);
      assert.deepEqual([v.find, v.current], ["1 of 3", [2]]);
      assert.deepEqual(await p.page.$$eval("mark.current", (ms) => ms.map((m) => m.textContent)), ["Error"]);
      await keyboard.press("Enter");
      v = await panel(p);
      assert.deepEqual([v.find, v.current], ["2 of 3", [4]]);
      await p.page.click("#find_next");
      await p.page.click("#find_next");
      v = await panel(p);
      assert.deepEqual([v.find, v.current], ["1 of 3", [2]], "from the last hit to the first");
      await p.page.click("#find_prev");
      assert.deepEqual((await panel(p)).find, "3 of 3");
      await p.page.focus("#find_query");
      await keyboard.down("Shift");
      await keyboard.press("Enter");
      await keyboard.up("Shift");
      assert.deepEqual((await panel(p)).find, "2 of 3");

      // Escape closes find and its marks; the next closes the panel.
      await keyboard.press("Escape");
      v = await panel(p);
      assert.deepEqual([v.find, v.marks, v.current, v.focus, v.open], [null, [], [], "viewer", true]);
      await keyboard.press("Escape");
      assert.equal((await panel(p)).open, false);
    });
  });

  test("in a long member the viewer goes to each hit's line", async () => {
    await browser.withPage(LOOK, async (p) => {
      await decrypted(p);
      await pressRowButton(p, 0, "Show contents");
      await clickTree(p, "huge.log");
      await p.page.click("#find_open");
      await p.page.type("#find_query", "error");
      await p.page.keyboard.press("Enter");
      await p.settle();
      let v = await panel(p);
      assert.deepEqual([v.find, v.current], ["1 of 10000", [1000]]);
      assert.ok(v.lines.some((l) => l[0] === 1000) && v.marks.length === 1);
      await p.page.click("#find_prev");
      await p.settle();
      v = await panel(p);
      assert.deepEqual([v.find, v.current], ["10000 of 10000", [10000000]], "from the first to the last");
      assert.deepEqual(v.lines.find((l) => l[0] === 10000000), [10000000, "line 10000000 of huge.log ERROR"]);
      await p.page.click("#find_next");
      await p.settle();
      assert.deepEqual([(await panel(p)).find, (await panel(p)).current], ["1 of 10000", [1000]]);
    });
  });

  // Hits come in windows around where the viewer is (here of 10, so that
  // a few steps leave one): a find starts at the lines in sight, and Next
  // and Prev go on past each window's ends.
  test("a find starts at the lines in sight, and Next and Prev reach every hit", async () => {
    await browser.withPage(LOOK, async (p) => {
      await decrypted(p);
      await p.page.evaluate(() => (window.__stub.look.findWindow = 10));
      await pressRowButton(p, 0, "Show contents");
      await clickTree(p, "huge.log");
      await scrollViewer(p, 4000000);
      let v = await panel(p);
      const top = v.lines[0][0];
      assert.ok(top > 4900000, `${top}`);
      await p.page.click("#find_open");
      await p.page.type("#find_query", "error");
      await p.page.keyboard.press("Enter");
      await p.settle();
      v = await panel(p);
      const hit = Math.ceil(top / 1000);
      assert.deepEqual([v.find, v.current], [`${hit} of 10000`, [hit * 1000]]);
      const step = async (button, times) => {
        for (let i = 0; i < times; i++) {
          await p.page.click(button);
          await p.settle();
        }
        return panel(p);
      };
      v = await step("#find_prev", 7);
      assert.deepEqual([v.find, v.current], [`${hit - 7} of 10000`, [(hit - 7) * 1000]]);
      v = await step("#find_next", 14);
      assert.deepEqual([v.find, v.current], [`${hit + 7} of 10000`, [(hit + 7) * 1000]]);
      assert.deepEqual(v.lines.find((l) => l[0] === (hit + 7) * 1000),
          [(hit + 7) * 1000, `line ${(hit + 7) * 1000} of huge.log ERROR`]);

      // With the last lines in sight, a new text goes to its first hit
      // there, not back to the top; Next then goes round to the first.
      await scrollViewer(p, 1e9);
      const last = (await panel(p)).lines[0][0];
      assert.ok(last > 9999900, `${last}`);
      await p.page.$eval("#find_query", (el) => (el.value = ""));
      await p.page.type("#find_query", "00 of huge");
      await p.page.keyboard.press("Enter");
      await p.settle();
      v = await panel(p);
      assert.deepEqual([v.find, v.current], [`${Math.ceil(last / 100)} of 100000`, [Math.ceil(last / 100) * 100]]);
      v = await step("#find_next", 1);
      assert.deepEqual([v.find, v.current], ["1 of 100000", [100]]);
      v = await step("#find_prev", 1);
      assert.deepEqual([v.find, v.current], ["100000 of 100000", [10000000]]);
    });
  });
});

describe("search all files", () => {
  test("lists the hits as member:line: text, and a hit opens the viewer at its line", async () => {
    await browser.withPage(LOOK, async (p) => {
      await decrypted(p);
      await pressRowButton(p, 0, "Show contents");
      await p.page.type("#search_all_query", "error");
      await p.page.keyboard.press("Enter");
      await p.settle();
      let v = await panel(p);
      assert.equal(v.message, "10105 lines hold “error”; the first 300 are listed.");
      assert.deepEqual(v.results.slice(0, 6), [
        "logs/app.log:2: 2024-01-01 Error: disk almost full",
        "logs/app.log:4: 2024-01-02 ERROR again, error twice",
        "logs/app.log:7: last line mentions error",
        "logs/big.log:1000: line 1000 of logs/big.log ERROR",
        "logs/big.log:2000: line 2000 of logs/big.log ERROR",
        "logs/big.log:3000: line 3000 of logs/big.log ERROR",
      ]);
      assert.equal(v.results.length, 300);
      assert.equal(v.focus, v.results[0]);

      // The keyboard walks the list; Enter opens the hit.
      await p.page.keyboard.press("ArrowDown");
      await p.page.keyboard.press("Enter");
      await p.settle();
      v = await panel(p);
      assert.deepEqual([v.title, v.current, v.find], ["logs/app.log · 246 bytes · 2023-11-14 22:15", [4], "2 of 3"]);
      assert.ok(v.tree.includes("2||app.log|246 bytes|2023-11-14 22:15 *"), "the tree shows where it is");

      // A click on a hit deep in a long member.
      await p.page.click("#search_all_go");
      await p.settle();
      await p.page.evaluate(() => [...document.querySelectorAll(".search_hit")]
          .find((el) => el.textContent.startsWith("logs/big.log:50000:")).click());
      await p.settle();
      v = await panel(p);
      assert.deepEqual([v.title.split(" · ")[0], v.current, v.find], ["logs/big.log", [50000], "50 of 100"]);
      assert.deepEqual(v.lines.find((l) => l[0] === 50000), [50000, "line 50000 of logs/big.log ERROR"]);
    });
  });

  test("no hit says so", async () => {
    await browser.withPage(LOOK, async (p) => {
      await decrypted(p);
      await pressRowButton(p, 0, "Show contents");
      await p.page.type("#search_all_query", "nowhere to be found");
      await p.page.click("#search_all_go");
      await p.settle();
      const v = await panel(p);
      assert.deepEqual([v.message, v.results], ["No line of any file holds “nowhere to be found”.", []]);
    });
  });
});

describe("text from the result stays text", () => {
  test("markup in member names, lines and hits shows as written and never runs", async () => {
    await browser.withPage(LOOK, async (p) => {
      await decrypted(p);
      await pressRowButton(p, 0, "Show contents");
      await clickTree(p, "config");
      await clickTree(p, "<img src=x onerror=window.__pwned=1>.conf");
      let v = await panel(p);
      assert.ok(v.tree.some((t) => t.startsWith("2||<img src=x onerror=window.__pwned=1>.conf|")));
      assert.deepEqual(v.lines, [[1, "<b>bold</b> <img src=x onerror=window.__pwned=2> error"], [2, "&amp; stays &amp;"]]);
      await p.page.type("#search_all_query", "img");
      await p.page.click("#search_all_go");
      await p.settle();
      v = await panel(p);
      assert.deepEqual(v.results, [
        "config/<img src=x onerror=window.__pwned=1>.conf:1: <b>bold</b> <img src=x onerror=window.__pwned=2> error"]);
      const injected = await p.page.evaluate(() => ({
        elements: document.querySelectorAll("#contents img, #contents b").length,
        pwned: typeof window.__pwned,
      }));
      assert.deepEqual(injected, {elements: 0, pwned: "undefined"});
    });
  });
});

describe("Extract all", () => {
  test("unpacks beside the output, offers to replace what is there, and the row shows the folder", async () => {
    await browser.withPage(LOOK, async (p) => {
      await decrypted(p);
      await p.page.evaluate(() => window.__stub.look.existing.add("C:\\cases\\decrypted_backup"));
      await pressRowButton(p, 0, "Show contents");
      await p.page.click("#extract_all");
      await p.settle();
      let v = await panel(p);
      // A question in the page's own colours, not an error.
      assert.equal(v.extract, "C:\\cases\\decrypted_backup already exists. Replace it Cancel");
      assert.equal(v.focus, "extract_replace");
      assert.deepEqual(await p.style("#extract_note", ["color", "font-weight"]),
          {"color": "rgb(50, 54, 63)", "font-weight": "400"});
      await p.page.click("#extract_cancel");
      v = await panel(p);
      assert.deepEqual([v.extract, v.focus], ["", "extract_all"]);
      await p.page.click("#extract_all");
      await p.settle();
      await p.page.keyboard.press("Enter");
      await p.settle();
      v = await panel(p);
      assert.equal(v.extract, "Extracted to: C:\\cases\\decrypted_backup");
      assert.deepEqual((await p.page.evaluate(() => window.__stub.look.calls)).filter((c) => c[0] === "extractAll"),
          [["extractAll", ARCHIVE, false], ["extractAll", ARCHIVE, false], ["extractAll", ARCHIVE, true]]);

      await p.page.keyboard.press("Escape");
      const line = await p.page.$eval("#status_list .status_row .extract_line", (el) => el.textContent);
      assert.equal(line, "Extracted to: C:\\cases\\decrypted_backup" + "Show in folder");
      await p.page.click("#status_list .extract_line button");
      await p.settle();
      assert.deepEqual((await p.stub()).shown, ["C:\\cases\\decrypted_backup"]);
      // The row's own actions stay as they were.
      assert.deepEqual((await p.view()).rows[0].controls, ["Show in folder", "Copy path", "Show contents"]);
    });
  });
});

describe("the keyboard in the panel", () => {
  test("Tab reaches each control once; Enter and Space work the tree; Escape goes back", async () => {
    await browser.withPage(LOOK, async (p) => {
      await decrypted(p);
      const {keyboard} = p.page;
      await p.page.focus("#status_list .status_row .look");
      await keyboard.press("Enter");
      await p.settle();
      const stops = [];
      await p.page.focus("#contents_back");
      for (let i = 0; i < 5; i++) {
        stops.push(await p.page.evaluate(() => document.activeElement.id ||
          document.activeElement.querySelector(".tree_name")?.textContent));
        await keyboard.press("Tab");
      }
      assert.deepEqual(stops, ["contents_back", "search_all_query", "search_all_go", "extract_all", "config"]);
      // The tree is one tab stop: the arrows move within it.
      await p.page.focus("#tree .tree_item[tabindex='0']");
      await keyboard.press("ArrowDown");           // logs
      await keyboard.press("Enter");               // opens it
      await p.settle();                            // its entries come from the shell
      await keyboard.press("ArrowDown");           // old
      await keyboard.press("ArrowDown");           // app.log
      await keyboard.press("Space");
      await p.settle();
      let v = await panel(p);
      assert.equal(v.title, "logs/app.log · 246 bytes · 2023-11-14 22:15");
      assert.equal(await p.page.evaluate(() => document.querySelectorAll("#tree .tree_item[tabindex='0']").length), 1);
      await keyboard.press("ArrowLeft");           // up to logs
      await keyboard.press("ArrowLeft");           // closes it
      v = await panel(p);
      assert.deepEqual([v.focus.startsWith("▸logs"), v.tree.length], [true, 6]);
      await keyboard.press("ArrowRight");
      assert.equal((await panel(p)).tree.length, 9);

      // With a text shown, Tab goes on to Find, Wrap and the text itself.
      await p.page.focus("#tree .tree_item[tabindex='0']");
      const after = [];
      for (let i = 0; i < 3; i++) {
        await keyboard.press("Tab");
        after.push(await p.page.evaluate(() => document.activeElement.id));
      }
      assert.deepEqual(after, ["splitter", "find_open", "wrap_lines"]);
      await keyboard.press("Escape");
      v = await panel(p);
      assert.deepEqual([v.open, v.focus], [false, "Show contents"]);
    });
  });
});

describe("the panel's room", () => {
  test("one rule for sizes: the page's formatter holds the command line's table", async () => {
    await browser.withPage(LOOK, async (p) => {
      // The same cases as tests/size_text_test.cc.
      const cases = [[0, "0 bytes"], [1, "1 byte"], [1023, "1023 bytes"], [1024, "1.0 KiB"], [1126, "1.1 KiB"],
        [1280, "1.3 KiB"], [1389, "1.4 KiB"], [10188, "9.9 KiB"], [1048524, "1023.9 KiB"], [1048525, "1.0 MiB"],
        [1048576, "1.0 MiB"], [4000000, "3.8 MiB"], [1073741824, "1.0 GiB"], [1073741823, "1.0 GiB"],
        [5 * 2 ** 40, "5.0 TiB"], [-1, "unknown size"]];
      const shown = await p.page.evaluate((c) => c.map(([n]) => format_size(n)), cases);
      assert.deepEqual(shown, cases.map((c) => c[1]));
    });
  });

  test("sizes and dates stand in aligned columns; the tree needs no sideways scrolling", async () => {
    await browser.withPage(LOOK, async (p) => {
      await decrypted(p);
      await pressRowButton(p, 0, "Show contents");
      await clickTree(p, "logs");
      await clickTree(p, "old");
      const layout = await p.page.evaluate(() => {
        const edges = (selector, side) => [...new Set([...document.querySelectorAll(selector)]
            .map((el) => Math.round(el.getBoundingClientRect()[side])))];
        const pane = document.getElementById("tree_pane");
        return {sizeRight: edges("#tree .tree_size, #tree_head .tree_size", "right"),
          dateLeft: edges("#tree .tree_date, #tree_head .tree_date", "left"),
          sideways: pane.scrollWidth > pane.clientWidth, width: pane.clientWidth};
      });
      assert.equal(layout.sizeRight.length, 1, JSON.stringify(layout));
      assert.equal(layout.dateLeft.length, 1, JSON.stringify(layout));
      assert.equal(layout.sideways, false);
      assert.ok(layout.width > 300, JSON.stringify(layout));
    });
  });

  test("the splitter moves by pointer and by keys", async () => {
    await browser.withPage(LOOK, async (p) => {
      await decrypted(p);
      await pressRowButton(p, 0, "Show contents");
      const width = () => p.page.$eval("#tree_pane", (el) => Math.round(el.getBoundingClientRect().width));
      const before = await width();
      const bar = await p.page.$eval("#splitter", (el) => {
        const r = el.getBoundingClientRect();
        return {x: r.x + r.width / 2, y: r.y + r.height / 2};
      });
      await p.page.mouse.move(bar.x, bar.y);
      await p.page.mouse.down();
      await p.page.mouse.move(bar.x - 100, bar.y, {steps: 4});
      await p.page.mouse.up();
      assert.equal(await width(), before - 100);
      await p.page.focus("#splitter");
      await p.page.keyboard.press("ArrowRight");
      assert.equal(await width(), before - 84);
      // Never so wide that the viewer has no room.
      await p.page.mouse.move(bar.x - 84, bar.y);
      await p.page.mouse.down();
      await p.page.mouse.move(2000, bar.y, {steps: 2});
      await p.page.mouse.up();
      assert.equal(await width(), (await p.page.$eval("#contents_main", (el) => el.clientWidth)) - 240);
    });
  });

  test("the find field shows what users type", async () => {
    await browser.withPage(LOOK, async (p) => {
      await decrypted(p);
      await pressRowButton(p, 0, "Show contents");
      await clickTree(p, "huge.log");
      await p.page.click("#find_open");
      await p.page.type("#find_query", "ERROR disk 19999");
      const fits = await p.page.$eval("#find_query", (el) => el.scrollWidth <= el.clientWidth);
      assert.equal(fits, true);
    });
  });
});

describe("a large archive", () => {
  test("lists its first level, then each folder a page at a time as it opens", async () => {
    await browser.withPage(LOOK, async (p) => {
      await p.walk(["Windows"]);
      await p.pickFile("third.enc");
      await p.pressDecrypt();
      await p.reply(0, success("C:\\cases\\decrypted_many.tar.gz"));
      await pressRowButton(p, 0, "Show contents");
      let v = await panel(p);
      assert.deepEqual([v.description, v.tree], ["archive of 100001 members",
        ["1|false|big||", "1||top.txt|5 bytes|2023-11-14 22:13"]]);
      const calls = async () => (await p.page.evaluate(() => window.__stub.look.calls))
          .filter((c) => c[0] === "contents" || c[0] === "folder");
      const items = () => p.page.$$eval("#tree .tree_item", (els) => els.length);

      await clickTree(p, "big");
      v = await panel(p);
      assert.deepEqual(v.tree.slice(0, 2), ["1|true|big||", "2||file-000000.log|1000 bytes|2023-11-14 22:13"]);
      assert.deepEqual(v.tree.slice(500), ["2||file-000499.log|1.5 KiB|2023-11-14 22:13",
        "2||More… (500 of 100000 shown)", "1||top.txt|5 bytes|2023-11-14 22:13"]);
      assert.equal(await items(), 503);

      await clickTree(p, "More… (500 of 100000 shown)");
      v = await panel(p);
      assert.deepEqual(v.tree.at(-2), "2||More… (1000 of 100000 shown)");
      assert.equal(v.focus, "file-000500.log1.5 KiB2023-11-14 22:13", "the first entry of the new page");
      assert.deepEqual(await calls(), [["contents", "C:\\cases\\decrypted_many.tar.gz", 500],
        ["folder", "big", 0, 500], ["folder", "big", 500, 500]]);

      // Closing and opening the folder again asks for nothing more.
      await clickTree(p, "big");
      await clickTree(p, "big");
      assert.equal((await calls()).length, 3);

      // A search hit beyond the pages listed opens its member all the same.
      await p.page.type("#search_all_query", "file 99999");
      await p.page.click("#search_all_go");
      await p.settle();
      await p.page.click(".search_hit");
      await p.settle();
      v = await panel(p);
      assert.deepEqual([v.title.split(" · ")[0], v.lines], ["big/file-099999.log", [[1, "file 99999"]]]);
    });
  });
});

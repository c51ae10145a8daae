// The look of the page (colours, sizes, padding, hover states, the local
// "Open Sans" faces), the document's structure and its content security policy.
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

const TEXT = "rgb(50, 54, 63)";
const WHITE = "rgb(250, 250, 250)";
const RED = "rgb(232, 73, 73)";
const FONT = "\"Open Sans\", sans-serif";
const px = (...v) => v.map((n) => `${n}px`);
const box = (prefix, [top, right, bottom, left]) => ({
  [`${prefix}-top`]: top, [`${prefix}-right`]: right, [`${prefix}-bottom`]: bottom, [`${prefix}-left`]: left,
});

// selector -> computed values, with the form shown after the Windows answer.
const RULES = [
  {sel: "html", css: {display: "table", width: "800px", height: "550px"}},
  {sel: "body", css: {"display": "table-cell", "vertical-align": "middle", "background-color": TEXT}},
  {sel: "#wrapper", css: {...box("margin", px(40, 40, 40, 40)), "width": "720px",
    "background-color": "rgb(214, 194, 163)"}},
  {sel: "h1", css: {...box("padding", px(20, 20, 12, 20)), "display": "block", "font-weight": "700",
    "font-size": "36px", "font-family": FONT, "background-color": "rgb(0, 160, 0)",
    "color": "rgb(5, 5, 5)", "text-transform": "uppercase"}},
  {sel: "#prompt", css: box("padding", px(20, 20, 20, 20))},
  {sel: "#options", css: {...box("padding", px(0, 20, 28, 20)), "display": "flex", "text-align": "center"}},
  {sel: "#upload_wrapper", css: {"display": "block", "text-align": "center"}},
  {sel: "#upload_wrapper form > div", css: {...box("padding", px(8, 10, 10, 10)), display: "inline-block",
    width: "720px"}},
  {sel: "#upload_wrapper label", css: {"color": TEXT, "font-size": "18px", "font-weight": "400", "font-family": FONT,
    "margin-top": "0px", "border-top-style": "none", "outline-style": "none", "box-sizing": "border-box"}},
  {sel: "#in_file", css: {"cursor": "pointer", "font-size": "18px", "border-top-style": "none"}},
  {sel: "#password", css: {"cursor": "pointer", "border-bottom-style": "none", "color": TEXT}},
  {sel: "#goDecrypt", css: {...box("padding", px(8, 20, 8, 20)), cursor: "pointer"}},
  {sel: "#return button", css: box("padding", px(8, 10, 10, 10))},
  {sel: "#fail_message", css: {"color": "rgb(231, 36, 36)", "font-weight": "700", "font-size": "14px"}},
  {sel: "#success_message", css: {"color": "rgb(0, 110, 0)", "font-weight": "400", "font-size": "14px"}},
];

// Rules that hold on the first step.
const WIZARD_RULES = [
  {sel: "#prompt p", css: {"padding-bottom": "8px", "font-weight": "400", "color": TEXT}},
  {sel: "#options button", css: {...box("margin", px(0, 8, 0, 8)), ...box("padding", px(8, 20, 8, 20)),
    "background-color": "rgb(194, 174, 143)", "cursor": "pointer", "color": TEXT, "font-family": FONT,
    "border-top-style": "none"}},
];

async function checkRules(p, rules) {
  for (const {sel, css} of rules) {
    assert.deepEqual(await p.style(sel, Object.keys(css)), css, sel);
  }
}

describe("look", () => {
  test("the wizard's rules", async () => {
    await browser.withPage({}, async (p) => {
      await checkRules(p, WIZARD_RULES);
      await p.choose("Appliance");
      assert.deepEqual(await p.style("#prompt p b", ["font-weight"]), {"font-weight": "700"});
    });
  });

  test("the upload form is hidden at load and follows its rules when shown", async () => {
    await browser.withPage({start: false}, async (p) => {
      assert.deepEqual(await p.style("#upload_wrapper", ["display"]), {display: "none"});
      await p.bridgeReady();
      await p.choose("Windows");
      await checkRules(p, RULES);
    });
  });

  test("the box sits centred from top to bottom", async () => {
    await browser.withPage({}, async (p) => {
      for (const answers of [[], ["Windows"]]) {
        await p.walk(answers);
        const {top, height} = await p.page.$eval("#wrapper", (el) => el.getBoundingClientRect().toJSON());
        assert.ok(Math.abs(top - (550 - height) / 2) <= 1, `top ${top} for height ${height}`);
      }
    });
  });

  // Hovered, or pressed, element -> its colours then.
  const HOVERS = [
    {name: "an option button", sel: "#options button", answers: [], bg: RED, pressed: true},
    {name: "Decrypt", sel: "#goDecrypt", answers: ["Windows"], bg: "rgb(0, 136, 0)", pressed: false},
    {name: "Return", sel: "#return button", answers: ["Windows"], bg: RED, pressed: true},
  ];
  for (const h of HOVERS) {
    test(`hover state of ${h.name}`, async () => {
      await browser.withPage({}, async (p) => {
        await p.walk(h.answers);
        const colours = ["background-color", "color"];
        const before = await p.style(h.sel, colours);
        assert.notEqual(before["background-color"], h.bg);
        await p.page.hover(h.sel);
        assert.deepEqual(await p.style(h.sel, colours), {"background-color": h.bg, "color": WHITE});
        if (h.pressed) {
          // Pressed with the pointer moved off: :active without :hover.
          await p.page.mouse.down();
          await p.page.mouse.move(1, 1);
          assert.deepEqual(await p.style(h.sel, colours), {"background-color": h.bg, "color": WHITE});
          await p.page.mouse.up();
        }
        await p.page.mouse.move(1, 1);
        assert.deepEqual(await p.style(h.sel, colours), before);
      });
    });
  }

  // The buttons of a step share the row equally.
  const WIDTHS = [
    {answers: [], count: 3},
    {answers: ["Appliance"], count: 3},
    {answers: ["Appliance", "Trelvik"], count: 3},
    {answers: ["Linux"], count: 2},
  ];
  for (const w of WIDTHS) {
    test(`after [${w.answers.join(", ")}] each button takes 1/${w.count} of the row`, async () => {
      await browser.withPage({}, async (p) => {
        await p.walk(w.answers);
        const widths = await p.page.$$eval("#options button", (bs) => bs.map((b) => b.getBoundingClientRect().width));
        // The row: 720px less 20px padding on each side, less 8px margins on each side of each button.
        const share = (720 - 40 - 16 * w.count) / w.count;
        assert.equal(widths.length, w.count);
        for (const width of widths) assert.ok(Math.abs(width - share) < 0.5, `${widths} vs ${share}`);
      });
    });
  }

  test("text is drawn in the page's own \"Open Sans\" faces, 400 and 700", async () => {
    await browser.withPage({}, async (p) => {
      await p.settle();
      const faces = await p.page.evaluate(() => [...document.fonts]
          .filter((f) => f.family.replace(/"/g, "") === "Open Sans" && f.status === "loaded")
          .map((f) => f.weight).sort());
      assert.deepEqual(faces, ["400", "700"]);

      const cdp = await p.page.createCDPSession();
      await cdp.send("DOM.enable");
      await cdp.send("CSS.enable");
      const {root} = await cdp.send("DOM.getDocument");
      for (const sel of ["h1", "#prompt p", "#options button"]) {
        const {nodeId} = await cdp.send("DOM.querySelector", {nodeId: root.nodeId, selector: sel});
        const {fonts} = await cdp.send("CSS.getPlatformFontsForNode", {nodeId});
        assert.deepEqual(fonts.map((f) => [f.familyName, f.isCustomFont]), [["Open Sans", true]], sel);
      }
      await cdp.detach();

      const fontRequests = browser.server.requests.filter((r) => r.path.startsWith("static/lib/open-sans/"));
      assert.ok(fontRequests.length >= 2 && fontRequests.every((r) => r.status === 200), JSON.stringify(fontRequests));
    });
  });
});

describe("document", () => {
  test("language, character set, heading and the elements of the form", async () => {
    await browser.withPage({}, async (p) => {
      const doc = await p.page.evaluate(() => ({
        lang: document.documentElement.lang,
        charset: document.characterSet,
        title: document.title,
        heading: document.querySelector("#wrapper > h1").textContent,
        order: [...document.getElementById("wrapper").children].map((e) => e.id || e.tagName),
        sheets: [...document.querySelectorAll("link[rel=stylesheet]")].map((l) => l.getAttribute("href")),
        controls: [...document.querySelectorAll("#upload_wrapper form > div")].map((row) =>
          [...row.querySelectorAll("input")].map((i) => [i.id, i.name, i.type])),
        label: document.querySelector("#upload_wrapper label").firstChild.textContent.trim(),
        multiple: [...document.querySelectorAll("input[type=file]")].map((i) => [i.id, i.multiple]),
        decrypt: document.getElementById("goDecrypt").value,
        status: [...document.querySelectorAll("#upload_wrapper > div:not(#return) p")]
            .map((e) => e.id || e.textContent),
        spans: [...document.querySelectorAll("#status_message > span")].map((e) => e.id),
        ret: document.querySelector("#return button").textContent,
      }));
      assert.deepEqual(doc, {
        lang: "en",
        charset: "UTF-8",
        title: "",
        heading: "Orvane Decrypter",
        order: ["H1", "prompt", "options", "recognise", "upload_wrapper"],
        sheets: ["static/lib/open-sans/open-sans.css", "static/css/index.css",
          "static/lib/font-awesome-5.4.1/css/font-awesome.min.css"],
        controls: [[["in_file", "in_file", "file"]], [["password", "password", "password"]],
          [["goDecrypt", "goDecrypt", "button"]]],
        label: "Decryption Password: (optional)",
        multiple: [["recognise_file", true], ["in_file", true]],
        decrypt: "Decrypt",
        status: ["Status:", "status_message"],
        spans: ["success_message", "fail_message"],
        ret: "Return",
      });
    });
  });

  test("the content security policy admits only the page's own files", async () => {
    await browser.withPage({}, async (p) => {
      const policy = await p.page.$eval("meta[http-equiv=Content-Security-Policy]", (m) => m.content);
      assert.match(policy, /(^|;)\s*default-src 'self'\s*(;|$)/);
      assert.doesNotMatch(policy, /unsafe-|https?:|\*|data:|blob:/);

      const blocked = await p.page.evaluate(() => {
        const script = document.createElement("script");
        script.textContent = "window.__inline = true;";
        document.body.append(script);
        const img = document.createElement("img");
        img.src = "https://fonts.example.invalid/pixel.png";
        document.body.append(img);
        const style = document.createElement("style");
        style.textContent = "body { background: red; }";
        document.head.append(style);
        return new Promise((done) => setTimeout(() => done({
          inline: window.__inline === true,
          background: getComputedStyle(document.body).backgroundColor,
        }), 100));
      });
      assert.deepEqual(blocked, {inline: false, background: TEXT});
      assert.deepEqual((await p.violations()).map((v) => v.split(" ")[0]).sort(),
          ["img-src", "script-src-elem", "style-src-elem"]);
    });
  });
});

// Inside a decrypted result: the panel that "Show contents" (or "View") of a
// status row opens over the page. On the left the tree of the result's
// members, folders collapsible, with sizes and dates; on the right the
// chosen member's text in a read-only viewer (numbered lines, no wrapping
// unless asked, find with every hit marked), what a binary member is, or the
// hits of one search over every text member. "Extract all" unpacks the
// result beside it; Back (or Escape) closes the panel.
//
// The tree holds only the folders opened: the shell lists the top level
// with the opening and a folder's entries when it opens, a page of them at
// a time (a "More" item asks for the next), so that an archive of any
// number of members opens at once. The viewer holds only the lines in
// sight: it asks the shell for pages of lines as they come into view and
// keeps a few pages, so that a member of any size opens at once and
// scrolls without the page growing. Everything from the result (names,
// lines, messages) goes in as plain text.
//
// It uses these calls of the shell's `bridge` (see index.js):
//   contents, folder, lines, find, searchAll, extractAll, closeContents,
//   showPanel, and the "bridge-progress" event for the output's path while
//   it is read or unpacked. index.js calls open_contents() and provides
//   add_extracted_action().
"use strict";

const LINES_PER_PAGE = 200;
// Entries of a folder asked for at once.
const ENTRIES_PER_PAGE = 500;
// Below this width (pixels) the tree shows no date column.
const NARROW_TREE = 300;
const PAGES_KEPT = 6;
const PAGES_ASKED_AT_ONCE = 2;
// The spacer that gives the viewer's scroll bar its range stays below the
// height browsers can lay out; longer texts scroll by proportion.
const MAX_SCROLL_HEIGHT = 8000000;
// Lines of context above a line the viewer goes to.
const CONTEXT_LINES = 2;

const READING = "Reading the result…";
const CHOOSE_MEMBER = "Choose a file on the left to see it.";
const SEARCHING = "Searching…";
const EXTRACTING = "Extracting…";
const LOADING = "Loading…";

// The panel's state while it is open, else null. `generation` tells the
// answers for an earlier opening (or an earlier member) from current ones.
let look = null;
let look_generation = 0;
// The element that opened the panel: the focus goes back to it.
let look_opener = null;
const tree_nodes = new WeakMap();  // tree item element -> its node

function $id(id) {
  return document.getElementById(id);
}

// An element with a class and a plain text.
function text_element(tag, class_name, text) {
  const el = document.createElement(tag);
  if (class_name) el.className = class_name;
  if (text !== undefined) el.textContent = text;
  return el;
}

// A size as people read it, by the rule the command line follows too
// (decrypter/size_text.h): below 1 KiB the exact count, then one decimal in
// binary units, rounded half up on the tenth, "1.0 MiB" rather than
// "1024.0 KiB".
function format_size(bytes) {
  const n = Math.floor(Number(bytes));
  if (!(n >= 0)) return "unknown size";
  if (n < 1024) return `${n} ${n === 1 ? "byte" : "bytes"}`;
  const units = ["KiB", "MiB", "GiB", "TiB", "PiB", "EiB"];
  let unit_bytes = 1024;
  for (let unit = 0; ; unit++) {
    const tenths = Math.floor(n / unit_bytes) * 10 + Math.floor(((n % unit_bytes) * 10 + unit_bytes / 2) / unit_bytes);
    if (tenths < 10240 || unit === units.length - 1) {
      return `${Math.floor(tenths / 10)}.${tenths % 10} ${units[unit]}`;
    }
    unit_bytes *= 1024;
  }
}

function format_date(seconds) {
  if (!seconds) return "";
  const d = new Date(seconds * 1000);
  const two = (v) => String(v).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

function base_name(path) {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

// ASCII letters in any case, as the back-end finds them: only A-Z are
// folded, so that the text keeps its length and its offsets.
function fold(text) {
  return text.replace(/[A-Z]/g, (c) => String.fromCharCode(c.charCodeAt(0) + 32));
}

// Appends `text` to `parent`, each occurrence of `query` in a <mark>.
function append_marked(parent, text, query) {
  if (!query) {
    parent.append(text);
    return 0;
  }
  const haystack = fold(text);
  const needle = fold(query);
  let from = 0;
  let marks = 0;
  for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.length)) {
    if (at > from) parent.append(text.slice(from, at));
    parent.append(text_element("mark", "", text.slice(at, at + needle.length)));
    from = at + needle.length;
    marks += 1;
  }
  if (from < text.length) parent.append(text.slice(from));
  return marks;
}

function pane_message(text, failed) {
  const el = $id("pane_message");
  el.textContent = text || "";
  el.classList.toggle("failed", !!failed);
}

function failure_text(reply) {
  if (!reply) return "Error: no answer";
  return "Error: " + (typeof reply.error === "string" ? reply.error : JSON.stringify(reply.error));
}

// --- Opening and closing -----------------------------------------------------

// Opens the panel on the result at `output`; `opener` gets the focus back
// when it closes.
function open_contents(output, opener) {
  if (look) close_contents();
  look_generation += 1;
  // records: member number -> what the shell told of it, for the members
  // of the folders listed and of the hits shown.
  look = {output, generation: look_generation, records: new Map(), form: "", reading: true,
    extracting: false, member: -1, viewer: null, root: null};
  look_opener = opener || null;

  $id("contents_name").textContent = base_name(output);
  $id("contents_description").textContent = READING;
  $id("tree").replaceChildren();
  $id("tree_pane").classList.remove("single");
  $id("search_all").hidden = true;
  $id("search_all_query").value = "";
  $id("extract_all").hidden = true;
  $id("extract_all").disabled = false;
  $id("extract_note").replaceChildren();
  $id("extract_note").classList.remove("failed");
  show_pane("message");
  pane_message(READING);
  $id("wrapper").hidden = true;
  $id("contents").hidden = false;
  $id("contents_back").focus();
  if (typeof window.bridge.showPanel === "function") window.bridge.showPanel(true);

  const mine = look.generation;
  window.bridge.contents(output, ENTRIES_PER_PAGE, (reply) => {
    if (!look || look.generation !== mine) return;
    look.reading = false;
    show_members(reply);
  });
}

function close_contents() {
  if (!look) return;
  const {output} = look;
  look = null;
  look_generation += 1;
  if (typeof window.bridge.closeContents === "function") window.bridge.closeContents(output);
  // What the panel showed goes with it.
  $id("tree").replaceChildren();
  $id("viewer_lines").replaceChildren();
  $id("search_results").replaceChildren();
  $id("contents").hidden = true;
  $id("wrapper").hidden = false;
  if (typeof window.bridge.showPanel === "function") window.bridge.showPanel(false);
  if (look_opener && document.contains(look_opener)) look_opener.focus();
  look_opener = null;
}

// Which of the pane's views shows: "message", "viewer" or "results".
function show_pane(view) {
  $id("viewer").hidden = view !== "viewer";
  $id("search_results").hidden = view !== "results";
  offer_text_tools(view === "viewer");
  if (view !== "viewer" && view !== "member") $id("member_title").textContent = "";
}

// Find and Wrap, for a text that has lines.
function offer_text_tools(offer) {
  if (!offer) close_find(false);
  $id("find_open").hidden = !offer || !$id("find_bar").hidden;
  $id("wrap_toggle").hidden = !offer;
}

function show_members(reply) {
  if (!reply || reply.error !== undefined || !Array.isArray(reply.entries)) {
    $id("contents_description").textContent = "";
    pane_message(failure_text(reply), true);
    return;
  }
  look.form = reply.form;
  $id("contents_description").textContent = reply.description || "";
  const single = reply.form !== "archive" && Number(reply.count) === 1 && reply.entries.length === 1;
  $id("tree_pane").classList.toggle("single", single);
  $id("search_all").hidden = single;
  $id("extract_all").hidden = !(reply.form === "archive" || reply.form === "gzip");
  look.root = {name: "", key: "", children: new Map(), parent: null, depth: 0, folder: true, total: -1,
    group: $id("tree"), more: null, asked: false};
  $id("tree").replaceChildren();
  take_entries(look.root, reply);
  if (single) {
    open_member(Number(reply.entries[0].member));
    return;
  }
  pane_message(Number(reply.count) === 0 ? "The archive holds no files." : CHOOSE_MEMBER);
  const first = $id("tree").querySelector(".tree_item");
  if (first) {
    first.tabIndex = 0;
    first.focus();
  }
}

// --- The tree ------------------------------------------------------------------

// A folder's node: its entries as listed so far (`children`, by name),
// `total` of them (-1 before its first page came), its item and the group
// that holds its entries' items. Only the folders opened are listed.
function take_entries(node, reply) {
  if (!reply || reply.error !== undefined || !Array.isArray(reply.entries)) {
    pane_message(failure_text(reply), true);
    return;
  }
  node.total = Number(reply.total) || 0;
  const elements = [];
  for (const entry of reply.entries) {
    const member = Number(entry.member);
    if (member >= 0) look.records.set(member, entry);
    const child = {name: String(entry.name), key: String(entry.key), entry, member, parent: node,
      depth: node.depth + 1, folder: entry.folder === true, children: new Map(),
      total: entry.folder === true && Number(entry.children) === 0 ? 0 : -1, more: null, asked: false};
    node.children.set(child.name, child);
    elements.push(...tree_elements(child));
  }
  if (node.more) node.more.remove();
  node.more = null;
  node.group.append(...elements);
  if (node.children.size < node.total) {
    node.more = more_item(node);
    node.group.append(node.more);
  }
}

function tree_elements(child) {
  const entry = child.entry;
  const item = document.createElement("div");
  item.className = "tree_item";
  item.setAttribute("role", "treeitem");
  item.setAttribute("aria-level", String(child.depth));
  item.tabIndex = -1;
  item.style.paddingLeft = `${6 + (child.depth - 1) * 16}px`;
  const label = child.name + (entry.kind === "symlink" ? " → " + entry.target : "");
  const twisty = text_element("span", "tree_twisty", child.folder ? "▸" : "");
  const name = text_element("span", "tree_name", label);
  name.title = label;
  const size = text_element("span", "tree_size", entry.kind === "file" ? format_size(entry.size) : "");
  const date = text_element("span", "tree_date", child.member >= 0 ? format_date(entry.mtime) : "");
  item.append(twisty, name, size, date);
  tree_nodes.set(item, child);
  child.item = item;
  item.addEventListener("click", () => {
    focus_tree_item(item);
    activate_tree_item(item);
  });
  if (!child.folder) return [item];
  item.setAttribute("aria-expanded", "false");
  const group = document.createElement("div");
  group.className = "tree_group";
  group.setAttribute("role", "group");
  group.hidden = true;
  child.group = group;
  return [item, group];
}

// The item that lists a folder's next page of entries.
function more_item(node) {
  const item = document.createElement("div");
  item.className = "tree_item tree_more";
  item.setAttribute("role", "treeitem");
  item.setAttribute("aria-level", String(node.depth + 1));
  item.tabIndex = -1;
  item.style.paddingLeft = `${6 + node.depth * 16}px`;
  const shown = node.children.size;
  item.append(text_element("span", "tree_twisty", ""),
      text_element("span", "tree_name", `More… (${shown} of ${node.total} shown)`));
  tree_nodes.set(item, {more_of: node});
  item.addEventListener("click", () => {
    focus_tree_item(item);
    activate_tree_item(item);
  });
  return item;
}

// Asks for the next page of the folder's entries; resolves once it is in.
function load_entries(node) {
  if (node.asked) return node.asked;
  const view = look;
  if (node.more) node.more.querySelector(".tree_name").textContent = LOADING;
  node.asked = new Promise((resolve) => {
    window.bridge.folder(look.output, node.key, node.children.size, ENTRIES_PER_PAGE, (reply) => {
      node.asked = false;
      if (look !== view || !look) return resolve(false);
      const focused = node.more && document.activeElement === node.more;
      const had = node.children.size;
      take_entries(node, reply);
      // The focus goes to the first entry the page brought.
      if (focused) {
        const first = [...node.children.values()][had];
        if (first) focus_tree_item(first.item);
      }
      resolve(true);
    });
  });
  return node.asked;
}

function set_expanded(node, expanded) {
  if (!node.folder) return Promise.resolve();
  node.group.hidden = !expanded;
  node.item.setAttribute("aria-expanded", String(expanded));
  node.item.querySelector(".tree_twisty").textContent = expanded ? "▾" : "▸";
  if (expanded && node.total < 0) return load_entries(node);
  return Promise.resolve();
}

function activate_tree_item(item) {
  const node = tree_nodes.get(item);
  if (!node) return;
  if (node.more_of) {
    load_entries(node.more_of);
  } else if (node.folder) {
    set_expanded(node, node.item.getAttribute("aria-expanded") !== "true");
  } else if (node.member >= 0) {
    open_member(node.member);
  }
}

// One tab stop for the whole tree: the item last focused.
function focus_tree_item(item) {
  for (const other of $id("tree").querySelectorAll(".tree_item[tabindex='0']")) other.tabIndex = -1;
  item.tabIndex = 0;
  item.focus();
}

function visible_tree_items() {
  return [...$id("tree").querySelectorAll(".tree_item")].filter((el) => el.offsetParent !== null);
}

function on_tree_key(event) {
  const item = event.target.closest(".tree_item");
  if (!item) return;
  const node = tree_nodes.get(item) || {};
  const items = visible_tree_items();
  const at = items.indexOf(item);
  const expanded = item.getAttribute("aria-expanded") === "true";
  let next = null;
  switch (event.key) {
    case "ArrowDown": next = items[at + 1]; break;
    case "ArrowUp": next = items[at - 1]; break;
    case "Home": next = items[0]; break;
    case "End": next = items[items.length - 1]; break;
    case "ArrowRight":
      if (node.folder && !expanded) set_expanded(node, true);
      else if (node.folder) next = items[at + 1];
      break;
    case "ArrowLeft":
      if (node.folder && expanded) set_expanded(node, false);
      else if (node.parent && node.parent.item) next = node.parent.item;
      else if (node.more_of && node.more_of.item) next = node.more_of.item;
      break;
    case "Enter":
    case " ":
      activate_tree_item(item);
      break;
    default:
      return;
  }
  event.preventDefault();
  if (next) focus_tree_item(next);
}

// A member's path as the tree's keys name it: its parts without the empty
// ones and ".", as the shell splits it.
function path_parts(path) {
  return String(path).split("/").filter((p) => p !== "" && p !== ".");
}

// Shows the member's place in the tree: its folders open (listed first when
// they were not), the item chosen. A member beyond the pages listed of its
// folder is not looked for.
async function choose_in_tree(index) {
  for (const el of $id("tree").querySelectorAll(".tree_item.chosen")) {
    el.classList.remove("chosen");
    el.removeAttribute("aria-selected");
  }
  const record = look.records.get(index);
  if (!record || !look.root) return;
  const view = look;
  const parts = path_parts(record.path);
  let node = look.root;
  for (const [i, part] of parts.entries()) {
    if (node !== look.root) {
      await set_expanded(node, true);
      if (look !== view || look.member !== index) return;
    }
    node = node.children.get(part);
    if (!node) return;
    if (i === parts.length - 1 && node.member !== index) return;
  }
  if (node === look.root) return;
  node.item.classList.add("chosen");
  node.item.setAttribute("aria-selected", "true");
  for (const other of $id("tree").querySelectorAll(".tree_item[tabindex='0']")) other.tabIndex = -1;
  node.item.tabIndex = 0;
  node.item.scrollIntoView({block: "nearest"});
}

// --- A member ------------------------------------------------------------------

// Shows member `index`: a text in the viewer (at `line` when given, with the
// hits of `query` marked), anything else described.
function open_member(index, line, query) {
  const member = look.records.get(index);
  if (!member) return;
  look.member = index;
  look.generation = ++look_generation;
  choose_in_tree(index);
  const parts = [member.path];
  if (member.kind === "file") parts.push(format_size(member.size));
  const date = format_date(member.mtime);
  if (date) parts.push(date);
  const title = parts.join(" · ");

  if (member.kind === "file" && member.text) {
    show_pane("viewer");
    // An empty file has nothing to find or wrap.
    if (Number(member.size) === 0) offer_text_tools(false);
    $id("member_title").textContent = title;
    pane_message("");
    start_viewer(line);
    if (query) {
      open_find(false);
      $id("find_query").value = query;
      run_find(query, line);
    }
    return;
  }
  show_pane("member");
  $id("member_title").textContent = title;
  pane_message(describe_member(member));
}

function describe_member(member) {
  switch (member.kind) {
    case "file":
      return `Binary data (${member.contentType || "application/octet-stream"}), ${format_size(member.size)}` +
        (member.size >= 1024 ? ` (${member.size} bytes)` : "");
    case "directory": return "A folder.";
    case "symlink": return `A symbolic link to ${member.target}`;
    case "hardlink": return `A hard link to ${member.target}`;
    default: return "A special file (a device, a FIFO or the like).";
  }
}

// --- The viewer ----------------------------------------------------------------

function start_viewer(line) {
  look.viewer = {
    member: look.member,
    generation: look.generation,
    total: -1,        // the member's line count, -1 while not known
    known: 0,         // lines known to exist
    size: Number(look.records.get(look.member).size) || 0,
    seen: {lines: 0, chars: 0},  // for the line count's estimate
    beyond: Infinity, // a line number known to lie past the end
    pages: new Map(), // page number -> lines, the latest used last
    asked: new Set(), // pages asked for and not yet answered
    find: null,
    current: -1,      // the line gone to, marked
    reveal: false,    // bring the current hit into sight once drawn
  };
  const viewer = $id("viewer");
  viewer.classList.toggle("wrap", $id("wrap_lines").checked);
  viewer.scrollTop = 0;
  viewer.scrollLeft = 0;
  $id("viewer_lines").replaceChildren();
  if (line !== undefined) go_to_line(line);
  else render_lines();
}

function line_height() {
  return 20;
}

// The scroll geometry: how many lines the scroll range stands for, the
// spacer's height, and whether it scrolls by proportion.
function geometry(v) {
  const viewer = $id("viewer");
  const height = line_height();
  const view = Math.max(height, viewer.clientHeight);
  const in_sight = Math.max(1, Math.floor(view / height));
  const extent = v.total >= 0 ? v.total : estimated_lines(v);
  const wrap = viewer.classList.contains("wrap");
  // Wrapped lines are taller than one line: the range lets the last line
  // reach the top.
  const natural = extent * height + (wrap ? Math.max(0, view - height) : 0);
  const scaled = natural > MAX_SCROLL_HEIGHT;
  return {height, view, in_sight, extent, wrap, scaled, spacer: scaled ? MAX_SCROLL_HEIGHT : natural};
}

// While the line count is not known: the lines the member's size holds at
// the length of the lines seen so far, never fewer than those known and a
// page more, never as many as a line found to lie past the end.
function estimated_lines(v) {
  let estimate = v.known + LINES_PER_PAGE;
  if (v.seen.lines > 0 && v.size > 0) {
    estimate = Math.max(estimate, Math.ceil(v.size / (v.seen.chars / v.seen.lines)));
  }
  return Math.max(v.known + 1, Math.min(estimate, v.beyond));
}

function top_line(v, g) {
  const scroll = $id("viewer").scrollTop;
  if (!g.scaled) return {line: Math.floor(scroll / g.height), offset: scroll % g.height};
  const range = Math.max(1, g.spacer - g.view);
  const last = Math.max(0, g.extent - (g.wrap ? 1 : g.in_sight));
  return {line: Math.round((Math.min(scroll, range) / range) * last), offset: 0};
}

function render_lines() {
  const v = look && look.viewer;
  if (!v) return;
  const viewer = $id("viewer");
  const g = geometry(v);
  $id("viewer_spacer").style.height = `${g.spacer}px`;
  const top = top_line(v, g);
  const first = Math.max(0, Math.min(top.line, Math.max(0, g.extent - 1)));
  const end = Math.min(first + g.in_sight + 2, v.total >= 0 ? v.total : Infinity);
  const fragment = document.createDocumentFragment();
  const query = v.find ? v.find.query : "";
  for (let n = first; n < end; n++) {
    const text = line_text(v, n);
    if (text === null) break;  // not here yet: asked for below
    const line = document.createElement("div");
    line.className = "line" + (n === v.current ? " current_hit" : "");
    line.dataset.line = String(n);
    const text_span = text_element("span", "line_text");
    append_marked(text_span, text, query);
    line.append(text_element("span", "line_number", String(n + 1)), text_span);
    fragment.append(line);
  }
  const layer = $id("viewer_lines");
  layer.replaceChildren(fragment);
  layer.style.top = `${viewer.scrollTop - top.offset}px`;
  ask_for_lines(v, first, end === Infinity ? first + g.in_sight + 2 : end);
  if (v.reveal) {
    const mark = layer.querySelector(".current_hit mark");
    if (mark) {
      v.reveal = false;
      mark.classList.add("current");
      mark.scrollIntoView({block: "nearest", inline: "nearest"});
    }
  } else {
    const mark = layer.querySelector(".current_hit mark");
    if (mark) mark.classList.add("current");
  }
}

// The text of line `n`, or null while its page has not come.
function line_text(v, n) {
  const page = Math.floor(n / LINES_PER_PAGE);
  const lines = v.pages.get(page);
  if (!lines) return null;
  const text = lines[n - page * LINES_PER_PAGE];
  return text === undefined ? null : text;
}

function ask_for_lines(v, first, end) {
  const last_page = Math.floor(Math.max(first, end - 1) / LINES_PER_PAGE);
  for (let page = Math.floor(first / LINES_PER_PAGE); page <= last_page; page++) {
    if (v.total >= 0 && page * LINES_PER_PAGE >= v.total) break;
    if (v.pages.has(page)) {
      // Used now: the latest to go.
      const lines = v.pages.get(page);
      v.pages.delete(page);
      v.pages.set(page, lines);
      continue;
    }
    if (v.asked.has(page) || v.asked.size >= PAGES_ASKED_AT_ONCE) continue;
    v.asked.add(page);
    window.bridge.lines(look.output, v.member, page * LINES_PER_PAGE, LINES_PER_PAGE, (reply) => {
      if (!look || look.viewer !== v) return;
      v.asked.delete(page);
      take_page(v, page, reply);
    });
  }
}

function take_page(v, page, reply) {
  if (!reply || reply.error !== undefined || !Array.isArray(reply.lines)) {
    pane_message(failure_text(reply), true);
    return;
  }
  const first = page * LINES_PER_PAGE;
  v.pages.set(page, reply.lines.map(String));
  while (v.pages.size > PAGES_KEPT) v.pages.delete(v.pages.keys().next().value);
  v.known = Math.max(v.known, first + reply.lines.length);
  for (const line of reply.lines) {
    v.seen.lines += 1;
    v.seen.chars += String(line).length + 1;
  }
  if (typeof reply.total === "number" && reply.total >= 0) v.total = reply.total;
  else if (reply.lines.length > 0 && reply.lines.length < LINES_PER_PAGE) v.total = first + reply.lines.length;
  else if (reply.lines.length === 0) v.beyond = Math.min(v.beyond, first);
  if (v.total === 0) {
    pane_message("The file is empty.");
    offer_text_tools(false);
  }
  render_lines();
}

// Scrolls so that `line` shows near the top, and marks it.
function go_to_line(line) {
  const v = look.viewer;
  v.current = line;
  v.reveal = true;
  if (v.total < 0) v.known = Math.max(v.known, line + 1);
  const viewer = $id("viewer");
  const g = geometry(v);
  $id("viewer_spacer").style.height = `${g.spacer}px`;
  const target = Math.max(0, line - CONTEXT_LINES);
  if (g.scaled) {
    const last = Math.max(1, g.extent - (g.wrap ? 1 : g.in_sight));
    viewer.scrollTop = Math.min(1, target / last) * (g.spacer - g.view);
  } else {
    viewer.scrollTop = target * g.height;
  }
  render_lines();
}

// --- Find in a member ----------------------------------------------------------

function open_find(focus) {
  $id("find_bar").hidden = false;
  $id("find_open").hidden = true;
  if (focus !== false) {
    $id("find_query").focus();
    $id("find_query").select();
  }
}

// Closes the find bar; its marks go with it.
function close_find(focus_viewer) {
  const was_open = !$id("find_bar").hidden;
  $id("find_bar").hidden = true;
  $id("find_count").textContent = "";
  $id("find_open").hidden = $id("viewer").hidden;
  const v = look && look.viewer;
  if (v && v.find) {
    v.find = null;
    v.current = -1;
    render_lines();
  }
  if (was_open && focus_viewer) $id("viewer").focus();
}

// A line past the end of any member: a find from it lists the last hits.
const PAST_THE_END = Number.MAX_SAFE_INTEGER;

// Finds the lines of the member holding `query` and goes to the first at or
// after `line` when given, else at or after the lines in sight: from the
// current hit while it is in sight (so that typing on refines from there),
// from the top line otherwise. With none there, it goes to the first.
function run_find(query, line) {
  const v = look.viewer;
  if (!v) return;
  if (!query) {
    v.find = null;
    v.current = -1;
    $id("find_count").textContent = "";
    render_lines();
    return;
  }
  const from = line !== undefined ? line : find_start(v);
  // hits: the lines of the listed window of hits, the first of them hit
  // number `first` among all; index: the number of the current hit.
  const find = {query, hits: null, first: 0, total: 0, index: -1, asking: false};
  v.find = find;
  $id("find_count").textContent = SEARCHING;
  render_lines();
  ask_hits(v, find, from, null);
}

function find_start(v) {
  const g = geometry(v);
  const top = top_line(v, g).line;
  return v.current >= top && v.current < top + g.in_sight ? v.current : top;
}

// Asks for the window of hits around line `from`, then goes to hit number
// `target`, or (when null) to the first hit at or after `from`.
function ask_hits(v, find, from, target) {
  find.asking = true;
  window.bridge.find(look.output, v.member, find.query, from, (reply) => {
    if (!look || look.viewer !== v || v.find !== find) return;
    find.asking = false;
    if (!reply || reply.error !== undefined || !Array.isArray(reply.hits)) {
      $id("find_count").textContent = failure_text(reply);
      return;
    }
    find.hits = reply.hits.map((hit) => Number(hit.line));
    find.first = Number(reply.first) || 0;
    find.total = Number(reply.total) || find.hits.length;
    if (find.total === 0 || find.hits.length === 0) {
      show_find_count();
      return;
    }
    if (target === null) {
      const at = find.hits.findIndex((n) => n >= from);
      target = at >= 0 ? find.first + at : 0;
    } else {
      // Within the window, whatever it holds: never a second ask for it.
      target = Math.min(Math.max(target, find.first), find.first + find.hits.length - 1);
    }
    step_find(target);
  });
}

function show_find_count() {
  const find = look.viewer.find;
  const el = $id("find_count");
  if (!find.hits) {
    el.textContent = SEARCHING;
  } else if (find.total === 0) {
    el.textContent = "No hits";
  } else {
    el.textContent = `${find.index + 1} of ${find.total}`;
  }
}

// Goes to hit number `index` among all, counted round; a hit outside the
// listed window is asked for with the window around it.
function step_find(index) {
  const v = look.viewer;
  const find = v && v.find;
  if (!find || !find.hits || find.total === 0 || find.hits.length === 0 || find.asking) return;
  const target = ((index % find.total) + find.total) % find.total;
  const at = target - find.first;
  if (at >= 0 && at < find.hits.length) {
    find.index = target;
    show_find_count();
    go_to_line(find.hits[at]);
    return;
  }
  let from;
  if (target === 0) from = 0;
  else if (target === find.total - 1) from = PAST_THE_END;
  else if (at < 0) from = find.hits[0];  // the window then holds the hits before it
  else from = find.hits[find.hits.length - 1] + 1;
  ask_hits(v, find, from, target);
}

function on_find_key(event) {
  if (event.key !== "Enter") return;
  event.preventDefault();
  clearTimeout(look && look.find_timer);
  const query = $id("find_query").value;
  const v = look && look.viewer;
  if (!v) return;
  if (!v.find || v.find.query !== query) run_find(query);
  else step_find(v.find.index + (event.shiftKey ? -1 : 1));
}

function on_find_input() {
  if (!look) return;
  clearTimeout(look.find_timer);
  look.find_timer = setTimeout(() => {
    if (look && look.viewer) run_find($id("find_query").value);
  }, 300);
}

// --- Search all files ----------------------------------------------------------

function run_search_all(event) {
  event.preventDefault();
  const query = $id("search_all_query").value;
  if (!look || !query) return;
  look.generation = ++look_generation;
  look.viewer = null;
  look.member = -1;
  const mine = look.generation;
  show_pane("results");
  $id("search_results").replaceChildren();
  pane_message(SEARCHING);
  window.bridge.searchAll(look.output, query, (reply) => {
    if (!look || look.generation !== mine) return;
    if (!reply || reply.error !== undefined || !Array.isArray(reply.hits)) {
      pane_message(failure_text(reply), true);
      return;
    }
    show_search_hits(query, reply);
  });
}

function show_search_hits(query, reply) {
  const total = Number(reply.total) || reply.hits.length;
  if (total === 0) {
    pane_message(`No line of any file holds “${query}”.`);
    return;
  }
  pane_message(`${total} ${total === 1 ? "line holds" : "lines hold"} “${query}”` +
    (reply.hits.length < total ? `; the first ${reply.hits.length} are listed.` : "."));
  for (const record of Array.isArray(reply.members) ? reply.members : []) {
    look.records.set(Number(record.member), record);
  }
  const list = $id("search_results");
  const items = reply.hits.map((hit, i) => {
    const member = look.records.get(Number(hit.member));
    const item = document.createElement("div");
    item.className = "search_hit";
    item.setAttribute("role", "listitem");
    item.tabIndex = i === 0 ? 0 : -1;
    item.append(text_element("span", "search_place", `${member ? member.path : "?"}:${Number(hit.line) + 1}:`), " ");
    append_marked(item, String(hit.text), query);
    const open = () => open_member(Number(hit.member), Number(hit.line), query);
    item.addEventListener("click", open);
    item.addEventListener("keydown", (event) => {
      let next = null;
      if (event.key === "Enter" || event.key === " ") open();
      else if (event.key === "ArrowDown") next = item.nextElementSibling;
      else if (event.key === "ArrowUp") next = item.previousElementSibling;
      else return;
      event.preventDefault();
      if (next) {
        item.tabIndex = -1;
        next.tabIndex = 0;
        next.focus();
      }
    });
    return item;
  });
  list.replaceChildren(...items);
  if (items.length) items[0].focus();
}

// --- Extract all ---------------------------------------------------------------

function run_extract(force) {
  if (!look) return;
  const {output} = look;
  const note = $id("extract_note");
  look.extracting = true;
  $id("extract_all").disabled = true;
  note.classList.remove("failed");
  note.replaceChildren(EXTRACTING);
  window.bridge.extractAll(output, force, (reply) => {
    const here = look && look.output === output;
    if (here) {
      look.extracting = false;
      $id("extract_all").disabled = false;
    }
    if (reply && typeof reply.folder === "string") {
      if (typeof add_extracted_action === "function") add_extracted_action(output, reply.folder);
      if (here) note.replaceChildren("Extracted to: " + reply.folder);
      return;
    }
    if (!here) return;
    if (reply && reply.exists === true) {
      ask_to_replace(reply);
      return;
    }
    note.classList.add("failed");
    note.replaceChildren(failure_text(reply));
  });
}

// What is there already is a question, not a failure: replace it, or keep it.
function ask_to_replace(reply) {
  const note = $id("extract_note");
  const target = typeof reply.target === "string" ? reply.target : "The folder";
  const button = (id, text, action) => {
    const el = text_element("button", "", text);
    el.type = "button";
    el.id = id;
    el.addEventListener("click", action);
    return el;
  };
  const replace = button("extract_replace", "Replace it", () => run_extract(true));
  const cancel = button("extract_cancel", "Cancel", () => {
    note.replaceChildren();
    $id("extract_all").focus();
  });
  note.replaceChildren(`${target} already exists.`, " ", replace, " ", cancel);
  replace.focus();
}

// --- Progress and keys ---------------------------------------------------------

function on_look_progress(event) {
  const detail = event.detail || {};
  if (!look || detail.path !== look.output) return;
  const done = Number(detail.done);
  const total = Number(detail.total);
  if (!(total > 0) || !(done >= 0)) return;
  const percent = Math.min(100, Math.floor((done * 100) / total));
  if (look.reading) {
    $id("contents_description").textContent = `${READING} ${percent}%`;
  } else if (look.extracting) {
    $id("extract_note").replaceChildren(`${EXTRACTING} ${percent}%`);
  }
}

function on_look_key(event) {
  if (!look) return;
  if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "f") {
    event.preventDefault();
    if (!$id("viewer").hidden && !$id("wrap_toggle").hidden) open_find();
    else if (!$id("search_all").hidden) $id("search_all_query").focus();
    return;
  }
  if (event.key !== "Escape") return;
  event.preventDefault();
  if (event.target === $id("find_query")) close_find(true);
  else close_contents();
}

// --- The splitter between the tree and the pane --------------------------------

// The tree's width in pixels, kept within what leaves both sides usable.
function set_tree_width(width) {
  const main = $id("contents_main").clientWidth;
  const fitted = Math.round(Math.max(160, Math.min(width, main - 240)));
  $id("tree_pane").style.flexBasis = `${fitted}px`;
  $id("splitter").setAttribute("aria-valuenow", String(fitted));
}

function init_splitter() {
  const splitter = $id("splitter");
  splitter.addEventListener("pointerdown", (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    splitter.setPointerCapture(event.pointerId);
    const from = event.clientX - $id("tree_pane").getBoundingClientRect().width;
    const move = (e) => set_tree_width(e.clientX - from);
    const stop = () => {
      splitter.removeEventListener("pointermove", move);
      splitter.removeEventListener("pointerup", stop);
      splitter.removeEventListener("pointercancel", stop);
    };
    splitter.addEventListener("pointermove", move);
    splitter.addEventListener("pointerup", stop);
    splitter.addEventListener("pointercancel", stop);
  });
  splitter.addEventListener("keydown", (event) => {
    const by = {ArrowLeft: -16, ArrowRight: 16}[event.key];
    if (!by) return;
    event.preventDefault();
    set_tree_width($id("tree_pane").getBoundingClientRect().width + by);
  });
}

function init_contents() {
  init_splitter();
  // A narrow tree leaves the dates out (the member's title still shows its).
  new ResizeObserver(() => {
    $id("tree_pane").classList.toggle("narrow", $id("tree_pane").clientWidth < NARROW_TREE);
  }).observe($id("tree_pane"));
  $id("contents_back").addEventListener("click", close_contents);
  $id("tree").addEventListener("keydown", on_tree_key);
  $id("search_all").addEventListener("submit", run_search_all);
  $id("extract_all").addEventListener("click", () => run_extract(false));
  $id("find_open").addEventListener("click", () => open_find());
  $id("find_query").addEventListener("keydown", on_find_key);
  $id("find_query").addEventListener("input", on_find_input);
  const step = (by) => {
    const find = look && look.viewer && look.viewer.find;
    if (find) step_find(find.index + by);
  };
  $id("find_next").addEventListener("click", () => step(1));
  $id("find_prev").addEventListener("click", () => step(-1));
  $id("wrap_lines").addEventListener("change", () => {
    if (!look || !look.viewer) return;
    $id("viewer").classList.toggle("wrap", $id("wrap_lines").checked);
    render_lines();
  });
  let frame = 0;
  const redraw = () => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      render_lines();
    });
  };
  $id("viewer").addEventListener("scroll", redraw);
  new ResizeObserver(redraw).observe($id("viewer"));
  document.addEventListener("keydown", on_look_key);
  document.addEventListener("bridge-progress", on_look_progress);
}

document.addEventListener("DOMContentLoaded", init_contents);

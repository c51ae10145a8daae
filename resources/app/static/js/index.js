// The page of Orvane Decrypter: a wizard that fixes the decrypter type (or a
// file chosen on its first step whose type the back-end recognises), then the
// upload form that sends one decrypt request per chosen file through the
// window shell's bridge and shows each one's progress and outcome in a row of
// the status list, whose first row is the page's own status paragraph.
//
// The window shell provides the global `bridge` before any page script runs:
//   bridge.sendMessage({name, payload}, reply)  reply is called exactly once, with
//                                               the reply envelope {name, payload}
//                                               or with nothing for an empty reply
//   bridge.filePath(file)                       full path of a File chosen in the
//                                               page's file choosers, "" when unknown
//   bridge.dropPaths(files)                     full paths of the Files of the last
//                                               drop onto the window, "" where unknown
//   bridge.recognise(path, password, reply)     reply({verdict, types, answers,
//                                               evidence, alike[, hint]} or {error});
//                                               a plain tar.gz (verdict "plain") is
//                                               then an output to look inside
//   bridge.cancel(path)                         cancels the running request for path
//   bridge.showInFolder(path, done)             for the output of a finished request
//   bridge.copyPath(path, done)                 (or a folder Extract all made);
//                                               done(true) when it was done
// and, to look inside an output of this window (contents.js; `member` is an
// index into the members):
//   bridge.resultShape(path)                    {form, contentType} of an output,
//                                               known when its reply comes; or null
//   bridge.contents(path, count, reply)         reply({form, description, count,
//                                               entries, total}: the top level's
//                                               first entries) or {error})
//   bridge.folder(path, key, first, count, reply)  reply({entries: [{name, key,
//                                               member, folder, children, path,
//                                               kind, size, mtime, target, text,
//                                               contentType}], total} or {error})
//   bridge.lines(path, member, first, count, reply)  reply({first, lines, total})
//   bridge.find(path, member, query, from, reply)  reply({hits: [{line, text}], first, total}):
//                                               a window of the hits around line `from`
//   bridge.searchAll(path, query, reply)        reply({hits: [{member, line, text}], total,
//                                               members})
//   bridge.extractAll(path, force, reply)       reply({folder}) or ({error, exists, target})
//   bridge.closeContents(path)                  cancels what still runs for the panel
//   bridge.showPanel(open)                      the window makes room for the panel
// and dispatches "bridge-ready" on the document once the bridge is usable, and
// "bridge-progress" ({detail: {path, done, total}}) while a request runs (the
// input's path) or while an output is read or unpacked (the output's path).
//
// static/js/version.js, which the build makes from the project's version,
// loads first and defines DECRYPTER_VERSION.
"use strict";

const BRIDGE_READY_EVENT = "bridge-ready";
const PROGRESS_EVENT = "bridge-progress";
const REQUEST_NAME = "msg_payload";
const SUCCESS_REPLY_NAME = "msg_payload.callback";
const WAIT = "Decrypting. Please wait.";
const ALREADY_RUNNING = "A decryption of this file is already running";
const PATH_UNKNOWN = "Choose the file with the Choose File button";
const ANSWER_SEPARATOR = " › ";

// The lines above the upload form that say which answers led to it.
const ANSWERS_TEXT = "Your answers: ";
const RECOGNISED_TEXT = "Recognised: ";
const PICKED_TEXT = "Picked from the recognised types: ";
// What the first step says about the files chosen there.
const RECOGNISING = "Recognising ";
const SEVERAL_TYPES = " may be of any of these types; pick one:";
const SEVERAL_TYPES_MANY = "These files may be of any of these types; pick one:";
const NOT_RECOGNISED = " is not one of the encrypted forms this program reads";
const MIXED_TYPES = "These files are not all of one type: choose the files of one type at a time";
const OTHERS_TYPES = "The other files may be decrypted as:";

// The wizard: each step's prompt and its options, each option leading to the
// step under `path`. A key that contains "decrypt" names a decrypter type; the
// entries under those keys and under upload_file are never shown.
const selection = {
  intro: {
    prompt: "Select the source platform for these logs",
    options: [
      {name: "Appliance", path: "appliance_type"},
      {name: "Windows", path: "bfw_decrypt"},
      {name: "Linux", path: "linux_type"},
    ],
  },
  appliance_type: {
    prompt: "Select the hardware platform",
    options: [
      {name: "Trelvik", path: "appliance_version"},
      {name: "Ossido", path: "bf_decrypt"},
      {name: "Back", path: "intro"},
    ],
  },
  appliance_version: {
    prompt: "What version is the appliance?",
    options: [
      {name: "8.5.x and newer", path: "aes_decrypt"},
      {name: "8.3.x or 8.4.x", path: "bf_decrypt"},
      {name: "8.2.x or earlier", path: "oldApp_decrypt"},
    ],
  },
  linux_type: {
    prompt: "Tamrel or Pellix configuploader?",
    options: [
      {name: "Tamrel", path: "tamrel_bf_decrypt"},
      {name: "Pellix", path: "bf_decrypt"},
    ],
  },
  bfw_decrypt: {
    prompt: "Select file for upload",
    options: [
      {name: "Upload", path: "upload_file"},
      {name: "Restart", path: "intro"},
    ],
  },
  tamrel_bf_decrypt: {
    prompt: "Select file for upload",
    options: [
      {name: "Upload", path: "upload_file"},
      {name: "Restart", path: "intro"},
    ],
  },
  bf_decrypt: {
    prompt: "Select file for upload",
    options: [
      {name: "Upload", path: "upload_file"},
      {name: "Back", path: "intro"},
    ],
  },
  oldApp_decrypt: {
    prompt: "Select file for upload",
    options: [
      {name: "Upload", path: "upload_file"},
      {name: "Back", path: "appliance_version"},
    ],
  },
  aes_decrypt: {
    prompt: "Select file for upload",
    options: [
      {name: "Upload", path: "upload_file"},
      {name: "Back", path: "appliance_version"},
    ],
  },
  upload_file: {
    prompt: "Upload",
    options: [{name: "Cancel", path: "intro"}],
  },
};

// Input path -> the status row of its running request. A second request for
// the same input would write the same output file at the same time.
const running_inputs = new Map();

// The full path of each File the page has been given, learnt from the bridge
// when the file was chosen or dropped.
const file_paths = new WeakMap();

// The answers given since the first step, for the line above the form.
let wizard_answers = [];

// Numbers the first step's recognitions, so that only the latest one acts.
let recognition = 0;

// jQuery 3 exports itself to a CommonJS `module` instead of the page when one
// exists; keep it aside until jQuery has installed itself.
if (typeof window.module === "object" && window.module !== null) {
  window.module_aside = window.module;
  window.module = undefined;
}

function restore_module() {
  if ("module_aside" in window) {
    window.module = window.module_aside;
    delete window.module_aside;
  }
}

function init() {
  // The shell offers no loading overlay, modal dialog or notification area, so
  // there is nothing to initialise in their place.
  $("#return button").on("click", restart);
  $("#upload_wrapper form").on("submit", (event) => event.preventDefault());
  $("#password").on("keydown", press_decrypt_on_enter);
  $("#in_file").on("change", () => learn_chosen_paths($("#in_file")[0].files));
  $("#recognise_file").on("change", recognise_chosen);
  document.addEventListener("dragenter", on_drag_over);
  document.addEventListener("dragover", on_drag_over);
  document.addEventListener("drop", on_drop);
  document.addEventListener(PROGRESS_EVENT, on_progress);
  // Whatever changes the box's height may make it too tall for the window.
  new MutationObserver(fit_window).observe(document.getElementById("wrapper"),
      {childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ["style"]});
  window.addEventListener("resize", fit_window);

  let started = false;
  const start = () => {
    if (started) return;
    started = true;
    on_bridge_ready();
  };
  document.addEventListener(BRIDGE_READY_EVENT, start);
  // The shell may have dispatched the event before this listener existed.
  if (window.bridge && typeof window.bridge.sendMessage === "function" &&
      window.bridge.ready === true) {
    start();
  }
}

function on_bridge_ready() {
  console.log("Bridge is ready");
  console.log("Decrypter version " + DECRYPTER_VERSION);
  display_scenario({name: null, path: "intro"});
}

function display_scenario(chosen_option) {
  const key = chosen_option.path;
  const scenario = selection[key];
  const prompt = $("#prompt");
  const options = $("#options");

  prompt.empty();
  options.empty();
  $("#upload_wrapper").hide();
  show_recognise(key === "intro");

  if (key === "intro") {
    wizard_answers = [];
  } else if (chosen_option.name) {
    wizard_answers.push(chosen_option.name);
  }

  if (chosen_option.name) {
    prompt.append($("<p>").text("You have chosen ").append($("<b>").text(chosen_option.name)));
  }
  prompt.append($("<p>").html(scenario.prompt));

  if (scenario.options.length > 0 && key.includes("decrypt")) {
    upload_flow(key, ANSWERS_TEXT + wizard_answers.join(ANSWER_SEPARATOR));
    return;
  }

  for (const option of scenario.options) {
    const button = $("<button>", {type: "button"}).text(option.name);
    button.on("click", (event) => {
      event.preventDefault();
      display_scenario(option);
      focus_first_control();
    });
    options.append(button);
  }
}

// `answers_line` says which answers (or which recognition) led to the form.
function upload_flow(decrypt_type, answers_line) {
  $("#prompt").empty();
  $("#options").empty();
  show_recognise(false);
  $("#answers").text(answers_line || "");
  $("#upload_wrapper").show();
  $("#goDecrypt").off("click").on("click", () => decrypt(decrypt_type));
}

// The box keeps the page's spacing while it fits the window with it, and
// takes the tighter "compact" spacing where it would not, so that the form
// and a few status rows fit without scrolling.
function fit_window() {
  const root = document.documentElement;
  const wrapper = document.getElementById("wrapper");
  root.classList.remove("compact");
  const margins = parseFloat(getComputedStyle(wrapper).marginTop) * 2;
  root.classList.toggle("compact", wrapper.getBoundingClientRect().height + margins > window.innerHeight);
}

// A pressed button that leads elsewhere is removed with its step; the focus
// goes to the first control of what replaced it, so that the keyboard goes on
// from there.
function focus_first_control() {
  const first = $("#upload_wrapper").is(":visible") ? $("#in_file") : $("#options button").first();
  if (first.length) first[0].focus();
}

// The press action of the Decrypt button for the type chosen last: one
// request per chosen file, each with a row of its own in the status list.
function decrypt(decrypt_type) {
  clearStatus();

  const files = [...$("#in_file")[0].files];
  if (files.length === 0) {
    show_note("No file selected");
    return;
  }

  const password = $("#password").val();
  for (const file of files) {
    const row = add_row(file.name);
    const path = path_of(file);
    if (!path) {
      // Never sent with an empty path: the back-end would only say it cannot open "".
      end_row(row, "fail_message", PATH_UNKNOWN);
    } else if (running_inputs.has(path)) {
      end_row(row, "fail_message", ALREADY_RUNNING);
    } else {
      send_request(row, {type: decrypt_type, path: path, password: password}, file);
    }
  }
}

function send_request(row, payload, file) {
  const path = payload.path;
  running_inputs.set(path, row);
  row.data("path", path);
  show_running(row, path);
  const done = (reply) => {
    running_inputs.delete(path);
    show_reply(row, reply, file);
  };
  try {
    window.bridge.sendMessage({name: REQUEST_NAME, payload: payload}, done);
  } catch (error) {
    // Nothing was sent, so no reply will come to free the input.
    done({name: "error", payload: String(error && error.message ? error.message : error)});
  }
}

// The reply rule: exactly "msg_payload.callback" is a success, any other name a
// failure; an empty reply leaves the row's text as it is.
function show_reply(row, reply, file) {
  if (!reply) {
    end_row(row, null, null);
    return;
  }
  if (reply.name === SUCCESS_REPLY_NAME) {
    unchoose(file);
    const output = as_text(reply.payload ? reply.payload.output : undefined);
    end_row(row, "success_message", "File saved to: " + output);
    add_result_actions(row, output);
  } else {
    end_row(row, "fail_message", "Error: " + as_text(reply.payload));
  }
}

function restart() {
  $("#in_file").val("");
  $("#password").val("");
  display_scenario({name: null, path: "intro"});
  clearStatus();
  focus_first_control();
}

// Empties both status spans and takes away the rows whose request has ended;
// a running request keeps its row (its text, its progress and its Cancel
// button), the first row included.
function clearStatus() {
  const first = first_row();
  const running = !first.is(".free, .ended");
  if (!running) {
    first.removeClass("ended").addClass("free").removeAttr("tabindex").removeData("name");
    first.find(".status_controls").empty();
    first.find(".extract_line").remove();
    first.removeData("output");
    $("#success_message").empty();
    $("#fail_message").empty();
  }
  $("#status_list .status_row.ended").not(first).remove();
  name_rows();
}

function as_text(value) {
  if (value === undefined || value === null) return "";
  return typeof value === "string" ? value : JSON.stringify(value);
}

// The form has no submit action; Enter in the password field presses Decrypt.
function press_decrypt_on_enter(event) {
  if (event.key !== "Enter") return;
  event.preventDefault();
  $("#goDecrypt").trigger("click");
}

// --- The status list ---------------------------------------------------------

// A row: the status text in its two spans, the success and the failure span,
// with the file's name before them while the list shows more than one file;
// below it the request's progress and Cancel, or the actions on its output.
// The first row is the page's: its spans are #success_message and
// #fail_message. It is "free" while it shows no file; the first file of a
// press takes it when it is, so that one file reads as the page always did.
function first_row() {
  return $("#status_message").closest(".status_row");
}

function add_row(name) {
  const first = first_row();
  const row = first.hasClass("free") ? first.removeClass("free") : new_row();
  row.data("name", name);
  name_rows();
  return row;
}

function new_row() {
  const row = $("<div>", {"class": "status_row"}).append(
      $("<p>", {"class": "status_text"}).append(
          $("<span>", {"class": "success_message"}), $("<span>", {"class": "fail_message"})),
      $("<div>", {"class": "status_controls"}));
  $("#status_list").append(row);
  return row;
}

// A failure about no file in particular: in the page's own span, or in a row
// of its own while the first row shows a running request.
function show_note(text) {
  if (first_row().hasClass("free")) {
    $("#fail_message").text(text);
  } else {
    end_row(new_row(), "fail_message", text);
    name_rows();
  }
}

// Each file's name shows while more than one row shows a file.
function name_rows() {
  const rows = $("#status_list .status_row").not(".free");
  rows.find(".file_name").remove();
  if (rows.length < 2) return;
  rows.each((i, el) => {
    const name = $(el).data("name");
    if (name) $(el).find(".status_text").prepend($("<span>", {"class": "file_name"}).text(name));
  });
}

// Status texts come from the back-end and the file system: always plain text.
function set_row_text(row, span_class, text) {
  row.find(".success_message, .fail_message").empty();
  row.find("." + span_class).text(text);
}

function show_running(row, path) {
  set_row_text(row, "success_message", WAIT);
  const fill = $("<span>", {"class": "progress_fill"});
  const bar = $("<span>", {
    "class": "progress_bar", "role": "progressbar",
    "aria-valuemin": 0, "aria-valuemax": 100, "aria-valuenow": 0,
  }).append(fill);
  const percent = $("<span>", {"class": "progress_percent"}).text("0%");
  const cancel = $("<button>", {type: "button", "class": "cancel"}).text("Cancel");
  cancel.on("click", () => {
    if (window.bridge && typeof window.bridge.cancel === "function") window.bridge.cancel(path);
  });
  row.find(".status_controls").empty().append(bar, percent, cancel);
}

// Ends the row: its controls go; `text` (when given) replaces its status text.
function end_row(row, span_class, text) {
  const controls = row.find(".status_controls");
  // Keep the keyboard's place when the focused Cancel goes away.
  const had_focus = controls.has(document.activeElement).length > 0;
  controls.empty();
  if (span_class) set_row_text(row, span_class, text);
  row.addClass("ended");
  if (had_focus) row.attr("tabindex", "-1")[0].focus();
}

function add_result_actions(row, output) {
  const controls = row.find(".status_controls");
  const note = $("<span>", {"class": "action_note", "aria-live": "polite"});
  const action = (label, call, done_text, failed_text) =>
    $("<button>", {type: "button", "class": "action"}).text(label).on("click", () => {
      note.text("");
      if (!window.bridge || typeof window.bridge[call] !== "function") return;
      window.bridge[call](output, (ok) => note.text(ok ? done_text : failed_text));
    });
  controls.append(
      action("Show in folder", "showInFolder", "", "The folder cannot be opened"),
      action("Copy path", "copyPath", "Path copied", "The path cannot be copied"));
  // Looking inside: "View" for a text, "Show contents" for anything else.
  if (typeof window.bridge.contents === "function" && typeof open_contents === "function") {
    const shape = typeof window.bridge.resultShape === "function" ? window.bridge.resultShape(output) : null;
    const text = !!shape && (shape.form === "text" ||
      (shape.form === "gzip" && String(shape.contentType).startsWith("text/")));
    const button = $("<button>", {type: "button", "class": "action look"}).text(text ? "View" : "Show contents");
    button.on("click", () => open_contents(output, button[0]));
    controls.append(button);
  }
  controls.append(note);
  row.data("output", output);
  // Focus that was on the row moves to its first action.
  if (document.activeElement === row[0]) controls.find("button").first()[0].focus();
}

// Once Extract all has unpacked the row's output: where to, and "Show in
// folder" for it, on a line of their own below the row's actions.
function add_extracted_action(output, folder) {
  const row = $(".status_row").filter((i, el) => $(el).data("output") === output).first();
  if (row.length === 0) return;
  row.find(".extract_line").remove();
  const note = $("<span>", {"class": "action_note", "aria-live": "polite"});
  const show = $("<button>", {type: "button", "class": "action"}).text("Show in folder").on("click", () => {
    note.text("");
    window.bridge.showInFolder(folder, (ok) => note.text(ok ? "" : "The folder cannot be opened"));
  });
  row.append($("<div>", {"class": "extract_line"}).append(
      $("<span>").text("Extracted to: " + folder), show, note));
}

function on_progress(event) {
  const detail = event.detail || {};
  const row = running_inputs.get(detail.path);
  if (!row) return;
  const done = Number(detail.done);
  const total = Number(detail.total);
  if (!(total > 0) || !(done >= 0)) return;
  const percent = Math.min(100, Math.floor((done * 100) / total));
  row.find(".progress_fill").css("width", percent + "%");
  row.find(".progress_bar").attr("aria-valuenow", percent);
  row.find(".progress_percent").text(percent + "%");
}

// --- Files: paths, the first step's recognition, drops ---------------------------

function learn_chosen_paths(files) {
  for (const file of files) file_paths.set(file, window.bridge.filePath(file));
}

function path_of(file) {
  if (file_paths.has(file)) return file_paths.get(file);
  return window.bridge.filePath(file);
}

function set_files(input, files) {
  const transfer = new DataTransfer();
  for (const file of files) transfer.items.add(file);
  input.files = transfer.files;
}

// After a success the file leaves the chooser; files whose request failed stay
// chosen, so that Decrypt sends them again.
function unchoose(file) {
  const input = $("#in_file")[0];
  const rest = [...input.files].filter((f) => f !== file);
  if (rest.length === 0) {
    $("#in_file").val("");
  } else if (rest.length < input.files.length) {
    set_files(input, rest);
  }
}

// Shows or hides the first step's file choice, with nothing said yet.
function show_recognise(shown) {
  const usable = shown && window.bridge && typeof window.bridge.recognise === "function";
  $("#recognise").toggle(!!usable);
  recognition += 1;  // a recognition still running no longer acts
  $("#recognise_message").empty().removeClass("failed");
  $("#candidates").empty();
  $("#plain_list").empty();
}

function recognise_chosen() {
  const input = $("#recognise_file")[0];
  const files = [...input.files];
  learn_chosen_paths(files);
  const paths = files.map(path_of);
  input.value = "";  // choosing the same file again is a new choice
  if (files.length > 0) recognise_files(files, paths);
}

function recognise_message(text, failed) {
  $("#recognise_message").text(text).toggleClass("failed", !!failed);
}

// Asks the back-end what each file is; one type common to all of them opens
// the upload form for it, several let the user pick.
function recognise_files(files, paths) {
  $("#candidates").empty();
  $("#plain_list").empty();
  if (paths.some((path) => !path)) {
    recognise_message(PATH_UNKNOWN, true);
    return;
  }
  files.forEach((file, i) => file_paths.set(file, paths[i]));
  const mine = ++recognition;
  recognise_message(RECOGNISING + (files.length > 1 ? files.length + " files" : files[0].name) + "…", false);
  const ask = (path) => new Promise((resolve) => window.bridge.recognise(path, "", resolve));
  Promise.all(paths.map(ask)).then((results) => {
    if (mine === recognition) decide_type(files, results);
  });
}

function decide_type(files, results) {
  const named = (i, text) => files.length > 1 ? files[i].name + ": " + text : text;
  const plain = [];
  for (const [i, result] of results.entries()) {
    if (result && result.verdict === "plain") plain.push(i);
  }
  // A plain tar.gz has nothing to decrypt: a row of its own offers to look
  // inside it as it is. The other files are decided on without it.
  for (const i of plain) add_plain_row(files[i], as_text(results[i].hint));
  files = files.filter((file, i) => !plain.includes(i));
  results = results.filter((result, i) => !plain.includes(i));
  if (files.length === 0) {
    recognise_message("", false);
    return;
  }
  const candidates = [];
  for (const [i, result] of results.entries()) {
    if (!result || typeof result !== "object") {
      recognise_message(named(i, "Error: no answer"), true);
      return;
    }
    if (result.error !== undefined) {
      recognise_message(named(i, "Error: " + as_text(result.error)), true);
      return;
    }
    const types = Array.isArray(result.types) ? result.types.filter((t) => t in selection) : [];
    if (result.verdict === "none" || types.length === 0) {
      // A file of none of the forms may come with the back-end's word on what
      // it looks like instead (a salted stream in binary form, say).
      const hint = result.verdict === "none" && typeof result.hint === "string" ? result.hint : "";
      recognise_message(files[i].name + (hint ? " " + hint : NOT_RECOGNISED), true);
      return;
    }
    candidates.push(types.map((type, j) => ({
      type: type,
      answers: typeof result.answers?.[j] === "string" && result.answers[j] ?
        result.answers[j] : answers_for(type),
    })));
  }
  const common = candidates[0].filter((c) => candidates.every((list) => list.some((o) => o.type === c.type)));
  if (common.length === 0) {
    recognise_message(MIXED_TYPES, true);
  } else if (common.length === 1 && plain.length === 0) {
    open_recognised(common[0], files, RECOGNISED_TEXT);
  } else {
    // Beside the rows of plain archives, the other files' type is a button
    // too, so that the rows stay until the user moves on.
    const message = plain.length > 0 ? OTHERS_TYPES :
      files.length > 1 ? SEVERAL_TYPES_MANY : files[0].name + SEVERAL_TYPES;
    recognise_message(message, false);
    for (const candidate of common) {
      const button = $("<button>", {type: "button"}).text(candidate.answers);
      button.on("click", () => open_recognised(candidate, files, PICKED_TEXT));
      $("#candidates").append(button);
    }
  }
}

function add_plain_row(file, hint) {
  const row = $("<div>", {"class": "status_row ended"}).append(
      $("<p>", {"class": "status_text"}).append(
          $("<span>", {"class": "success_message"}).text(file.name + ": " + hint),
          $("<span>", {"class": "fail_message"})),
      $("<div>", {"class": "status_controls"}));
  row.data("name", file.name);
  $("#plain_list").append(row);
  add_result_actions(row, path_of(file));
}

function open_recognised(candidate, files, line) {
  $("#prompt").empty();
  $("#options").empty();
  set_files($("#in_file")[0], files);
  upload_flow(candidate.type, line + candidate.answers);
  focus_first_control();
}

// Every way through the wizard to `type`, as its answers joined by " › ", the
// ways separated by "; ".
function answers_for(type) {
  const ways = [];
  const walk = (key, answers, seen) => {
    for (const option of selection[key].options) {
      if (option.path === type) {
        ways.push(answers.concat(option.name).join(ANSWER_SEPARATOR));
      } else if (!option.path.includes("decrypt") && !seen.has(option.path)) {
        walk(option.path, answers.concat(option.name), new Set([...seen, option.path]));
      }
    }
  };
  walk("intro", [], new Set(["intro"]));
  return ways.join("; ");
}

function carries_files(transfer) {
  return !!transfer && [...transfer.types].includes("Files");
}

// Files may be dropped anywhere on the window once the first step shows;
// other drags (a text into the password field) keep their own meaning. The
// browser takes a drop only where the last dragenter or dragover said so.
function on_drag_over(event) {
  if (!carries_files(event.dataTransfer)) return;
  event.preventDefault();
  event.dataTransfer.dropEffect = $("#prompt").children().length > 0 ||
    $("#upload_wrapper").is(":visible") ? "copy" : "none";
}

function on_drop(event) {
  if (!carries_files(event.dataTransfer)) return;
  event.preventDefault();
  const on_form = $("#upload_wrapper").is(":visible");
  const on_wizard = !on_form && $("#prompt").children().length > 0;
  const files = [...event.dataTransfer.files];
  if (!(on_form || on_wizard) || files.length === 0) return;
  const known = typeof window.bridge.dropPaths === "function" ?
    window.bridge.dropPaths(event.dataTransfer.files) : [];
  const paths = files.map((file, i) => known[i] || "");

  if (on_form) {
    choose_dropped(files, paths);
  } else {
    // A drop on any step of the wizard is a choice on its first step.
    if (!$("#recognise").is(":visible")) display_scenario({name: null, path: "intro"});
    recognise_files(files, paths);
  }
}

// A drop on the upload form chooses the dropped files; those whose path the
// shell could not learn are left out, with a word on how to choose them.
function choose_dropped(files, paths) {
  clearStatus();
  const known = files.filter((file, i) => paths[i]);
  files.forEach((file, i) => {
    if (paths[i]) file_paths.set(file, paths[i]);
  });
  if (known.length > 0) set_files($("#in_file")[0], known);
  if (known.length < files.length) show_note(PATH_UNKNOWN);
}

document.addEventListener("DOMContentLoaded", () => {
  restore_module();
  init();
});

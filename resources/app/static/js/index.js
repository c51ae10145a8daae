// The page of Orvane Decrypter: a wizard that fixes the decrypter type, then the
// upload form that sends one decrypt request per press of Decrypt through the
// window shell's bridge and shows the outcome.
//
// The window shell provides the global `bridge` before any page script runs:
//   bridge.sendMessage({name, payload}, reply)  reply is called exactly once, with
//                                               the reply envelope {name, payload}
//                                               or with nothing for an empty reply
//   bridge.filePath(file)                       full path of a File chosen in the
//                                               page, "" when unknown
// and dispatches "bridge-ready" on the document once the bridge is usable.
//
// static/js/version.js, which the build makes from the project's version,
// loads first and defines DECRYPTER_VERSION.
"use strict";

const BRIDGE_READY_EVENT = "bridge-ready";
const REQUEST_NAME = "msg_payload";
const SUCCESS_REPLY_NAME = "msg_payload.callback";
const ALREADY_RUNNING = "A decryption of this file is already running";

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

// Paths of the inputs whose request is still running: a second request for the
// same input would write the same output file at the same time.
const running_inputs = new Set();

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

  if (chosen_option.name) {
    prompt.append($("<p>").text("You have chosen ").append($("<b>").text(chosen_option.name)));
  }
  prompt.append($("<p>").html(scenario.prompt));

  if (scenario.options.length > 0 && key.includes("decrypt")) {
    upload_flow(key);
    return;
  }

  for (const option of scenario.options) {
    const button = $("<button>", {type: "button"}).text(option.name);
    button.on("click", (event) => {
      event.preventDefault();
      display_scenario(option);
    });
    options.append(button);
  }
}

function upload_flow(decrypt_type) {
  $("#prompt").empty();
  $("#options").empty();
  $("#upload_wrapper").show();
  $("#goDecrypt").off("click").on("click", () => decrypt(decrypt_type));
}

// The press action of the Decrypt button for the type chosen last.
function decrypt(decrypt_type) {
  clearStatus();

  const file = $("#in_file")[0].files[0];
  if (!file) {
    add_status("fail_message", "No file selected");
    return;
  }

  const path = window.bridge.filePath(file);
  if (running_inputs.has(path)) {
    add_status("fail_message", ALREADY_RUNNING);
    return;
  }

  const message = {
    name: REQUEST_NAME,
    payload: {type: decrypt_type, path: path, password: $("#password").val()},
  };
  add_status("success_message", "Decrypting. Please wait.");
  running_inputs.add(path);
  try {
    window.bridge.sendMessage(message, (reply) => {
      running_inputs.delete(path);
      show_reply(reply);
    });
  } catch (error) {
    // Nothing was sent, so no reply will come to free the input.
    running_inputs.delete(path);
    show_reply({name: "error", payload: String(error && error.message ? error.message : error)});
  }
}

// The reply rule: exactly "msg_payload.callback" is a success, any other name a
// failure; an empty reply leaves the status as it is.
function show_reply(reply) {
  if (!reply) return;

  clearStatus();
  if (reply.name === SUCCESS_REPLY_NAME) {
    $("#in_file").val("");
    const output = reply.payload ? reply.payload.output : undefined;
    add_status("success_message", "File saved to: " + as_text(output));
  } else {
    add_status("fail_message", "Error: " + as_text(reply.payload));
  }
}

function restart() {
  $("#in_file").val("");
  $("#password").val("");
  display_scenario({name: null, path: "intro"});
  clearStatus();
}

function clearStatus() {
  $("#success_message").empty();
  $("#fail_message").empty();
}

// Status texts come from the back-end and the file system: always plain text.
function add_status(span_id, text) {
  $("#" + span_id).append(document.createTextNode(text));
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

document.addEventListener("DOMContentLoaded", () => {
  restore_module();
  init();
});

"use strict";

// The settings page: pairing, printers, the allowed site, the fiscal printer and the recent
// jobs. Everything shown comes from the program's "status" reply, asked for at load and every
// 3 seconds; the program sends nothing by itself.

const invoke = (name, args = {}) => shell.invoke(name, args);
const byId = (id) => document.getElementById(id);

const REFRESH_MS = 3000;
const SHOWN_JOBS = 20;
const DEFAULT_PRINTER_PORT = 9100;
const SEP = " · ";
const FISCAL_PROTOCOLS = {
  elzab_stx: "Elzab (STX protocol)",
  novitus_xml: "Novitus (XML)",
  posnet: "Posnet",
};

// The last status reply, or null before the first one.
let state = null;
let reportedReady = false;

// The status line; the scale card writes to it too.
function bridgeSay(text, bad) {
  const message = byId("message");
  message.textContent = text;
  message.className = bad ? "bad" : "muted";
}

// Shows the elements of `form` marked for `choice` and hides the others marked for another.
function showFor(form, choice) {
  for (const element of form.querySelectorAll("[data-show]")) {
    element.hidden = !element.dataset.show.split(" ").includes(choice);
  }
}

function button(text, action) {
  const element = document.createElement("button");
  element.type = "button";
  element.className = "secondary";
  element.textContent = text;
  element.addEventListener("click", action);
  return element;
}

function listItem(text, ...ends) {
  const item = document.createElement("li");
  const label = document.createElement("span");
  label.textContent = text;
  item.append(label, ...ends);
  return item;
}

function emptyItem(text) {
  const item = document.createElement("li");
  item.className = "muted";
  item.textContent = text;
  return item;
}

function printerTarget(printer) {
  if (printer.kind === "network") return printer.host + ":" + printer.port;
  if (printer.kind === "system") return printer.queue;
  return printer.path;
}

function fiscalLine(fiscal) {
  if (!fiscal) return "No fiscal printer.";
  const parts = [fiscal.name, FISCAL_PROTOCOLS[fiscal.protocol] ?? fiscal.protocol];
  if (fiscal.link === "network") parts.push(fiscal.host + ":" + fiscal.port);
  else parts.push(fiscal.path, String(fiscal.baud));
  return parts.join(SEP);
}

function jobItem(job) {
  const time = new Date(job.at * 1000).toLocaleTimeString();
  const outcome = document.createElement("span");
  outcome.textContent = job.ok ? "printed" : "failed: " + job.error;
  outcome.className = job.ok ? "ok" : "bad";
  return listItem(time + SEP + job.role + " → " + job.printer + SEP + job.bytes + " bytes", outcome);
}

function renderSystemPrinters(names) {
  const choice = byId("system-printers");
  // Rebuilt only when the count changes, so that a selection survives the refresh.
  if (choice.options.length === names.length) return;
  choice.replaceChildren(...names.map((name) => new Option(name, name)));
}

// The printer list as last drawn, to tell whether a refresh changed it.
let shownPrinters = null;

// The printer and the button ("test" or "remove") of the element, if it is a printer's button.
function printerButtonOf(element, list) {
  if (!list.contains(element) || !element.dataset.action) return null;
  return { printer: element.dataset.printer, action: element.dataset.action };
}

function renderPrinters(printers) {
  const list = byId("printers");
  // The refresh every 3 seconds redraws the list only when it changed, and then gives the
  // keyboard focus back to the button that had it: a press or a key must not land on
  // nothing, or on another printer's button.
  const shown = JSON.stringify(printers);
  if (shown === shownPrinters) return;
  shownPrinters = shown;
  const focused = printerButtonOf(document.activeElement, list);
  if (printers.length === 0) {
    list.replaceChildren(emptyItem("No printers yet. Add a network printer below."));
    return;
  }
  const items = printers.map((printer, index) => {
    const buttons = document.createElement("span");
    buttons.className = "row";
    const test = button("Test", () => testPrinter(printer.role));
    const remove = button("Remove", () => removePrinter(index));
    for (const [element, action] of [[test, "test"], [remove, "remove"]]) {
      element.dataset.printer = JSON.stringify(printer);
      element.dataset.action = action;
    }
    buttons.append(test, remove);
    return listItem([printer.name, printer.role, printerTarget(printer)].join(SEP), buttons);
  });
  list.replaceChildren(...items);
  if (!focused) return;
  const again = [...list.querySelectorAll("button")].find((element) => {
    const key = printerButtonOf(element, list);
    return key.printer === focused.printer && key.action === focused.action;
  });
  again?.focus();
}

function renderFiscal(fiscal) {
  byId("fiscal-current").textContent = fiscalLine(fiscal);
  byId("fiscal-check").hidden = !fiscal;
  byId("fiscal-remove").hidden = !fiscal;
}

function renderJobs(jobs) {
  const shown = jobs.slice(0, SHOWN_JOBS);
  byId("jobs").replaceChildren(...(shown.length ? shown.map(jobItem) : [emptyItem("No print jobs yet.")]));
}

async function refresh() {
  let reply;
  try {
    reply = await invoke("status");
  } catch {
    return; // the next interval tries again
  }
  state = reply;
  byId("token").textContent = reply.token;
  byId("address").textContent = "ws://127.0.0.1:" + reply.port;
  // A site being typed is not overwritten under the user's hands.
  const origin = byId("origin");
  if (document.activeElement !== origin) origin.value = reply.allowed_origins[0] ?? "";
  renderSystemPrinters(reply.system_printers);
  renderPrinters(reply.printers);
  renderFiscal(reply.fiscal);
  if (typeof window.renderScale === "function") window.renderScale(reply);
  renderJobs(reply.jobs);
  if (!reportedReady) {
    reportedReady = true;
    // What the window shows, for whoever watches the console; never the code itself.
    console.log(
      "settings shown: pairing code of " + byId("token").textContent.length + " characters, address " +
        byId("address").textContent + ", " + reply.printers.length + " printers",
    );
  }
}

// Saves printers and sites; resolves false (and shows nothing) when the program refused.
async function saveSettings(printers, allowedOrigins) {
  try {
    await invoke("save_settings", { printers, allowedOrigins });
    return true;
  } catch (error) {
    bridgeSay("Could not save: " + error, true);
    return false;
  }
}

async function testPrinter(role) {
  try {
    await invoke("test_print", { role });
    bridgeSay("Test page sent.", false);
  } catch (error) {
    bridgeSay("Printer problem: " + error, true);
  }
}

async function removePrinter(index) {
  if (!state) return;
  const printers = state.printers.filter((_, i) => i !== index);
  if (await saveSettings(printers, state.allowed_origins)) refresh();
}

function resetAddForm(form) {
  form.reset();
  showFor(form, form.elements.kind.value);
}

async function addPrinter(event) {
  event.preventDefault();
  if (!state) return;
  const form = event.target;
  const f = form.elements;
  const entry = { role: f.role.value, name: f.name.value.trim() };
  if (f.kind.value === "system") {
    // Without a queue name the printer could never print.
    if (!f.system.value) {
      bridgeSay("No printer is installed on this computer.", true);
      return;
    }
    entry.kind = "system";
    entry.queue = f.system.value;
  } else {
    const port = Number.parseInt(f.port.value, 10);
    entry.kind = "network";
    entry.host = f.host.value.trim();
    entry.port = port > 0 ? port : DEFAULT_PRINTER_PORT;
  }
  if (!(await saveSettings([...state.printers, entry], state.allowed_origins))) return;
  resetAddForm(form);
  bridgeSay("Printer added.", false);
  refresh();
}

async function saveSite() {
  if (!state) return;
  if (!(await saveSettings(state.printers, [byId("origin").value]))) return;
  bridgeSay("Site saved.", false);
  refresh();
}

async function newCode() {
  try {
    await invoke("new_pairing_code");
  } catch (error) {
    bridgeSay("Could not make a new code: " + error, true);
    return;
  }
  bridgeSay("New code made. Enter it on the POS again.", false);
  refresh();
}

async function saveFiscal(event) {
  event.preventDefault();
  const form = event.target;
  const f = form.elements;
  const fiscal = { protocol: f.protocol.value, name: f.name.value.trim() };
  if (f.link.value === "serial") {
    Object.assign(fiscal, { link: "serial", path: f.path.value.trim(), baud: Number(f.baud.value) });
  } else {
    Object.assign(fiscal, { link: "network", host: f.host.value.trim(), port: Number(f.port.value) });
  }
  const incomplete = fiscal.link === "network" ? !fiscal.host || !fiscal.port : !fiscal.path;
  if (incomplete) {
    bridgeSay("Enter the address and port, or the port name.", true);
    return;
  }
  try {
    await invoke("save_fiscal", { fiscal });
  } catch (error) {
    bridgeSay("Could not save: " + error, true);
    return;
  }
  form.reset();
  showFor(form, f.link.value);
  bridgeSay("Fiscal printer saved. Use Check printer to test the connection.", false);
  refresh();
}

function rateList(rates) {
  return Object.entries(rates ?? {})
    .filter(([, value]) => value !== "?")
    .map(([letter, value]) => (value === "=" ? letter + " exempt" : letter + " " + value + "%"))
    .join(", ");
}

async function checkFiscal() {
  bridgeSay("Asking the printer…", false);
  let reply;
  try {
    reply = await invoke("fiscal_status");
  } catch (error) {
    reply = { ok: false, error };
  }
  if (!reply.ok) {
    const detail = reply.detail ? " (" + reply.detail + ")" : "";
    bridgeSay("Fiscal printer problem: " + reply.error + detail, true);
    return;
  }
  let summary = reply.model + SEP + reply.unique_no + " · VAT " + rateList(reply.rates);
  if (reply.daily_report_due) summary += " · daily report needed";
  if (reply.paper_out) summary += " · no paper";
  bridgeSay(summary, false);
}

async function removeFiscal() {
  try {
    await invoke("save_fiscal", { fiscal: null });
  } catch (error) {
    bridgeSay("Could not save: " + error, true);
    return;
  }
  bridgeSay("Fiscal printer removed.", false);
  refresh();
}

function start() {
  const add = byId("add");
  const fiscal = byId("fiscal");
  add.elements.kind.addEventListener("change", () => showFor(add, add.elements.kind.value));
  fiscal.elements.link.addEventListener("change", () => showFor(fiscal, fiscal.elements.link.value));
  add.addEventListener("submit", addPrinter);
  fiscal.addEventListener("submit", saveFiscal);
  byId("save-origin").addEventListener("click", saveSite);
  byId("new-code").addEventListener("click", newCode);
  byId("fiscal-check").addEventListener("click", checkFiscal);
  byId("fiscal-remove").addEventListener("click", removeFiscal);
  refresh();
  setInterval(refresh, REFRESH_MS);
}

// After every script of the page has run, so that the scale card is there for the first reply.
if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
else start();

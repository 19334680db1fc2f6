"use strict";

// The scale card: sets up the one scale, shows it, tests it (live weight, tare, zero, clear
// tare) and removes it. Its texts follow the computer's language.
(() => {
  const invoke = (name, args = {}) => shell.invoke(name, args);
  const byId = (id) => document.getElementById(id);

  const SEP = " · ";
  const LIVE_PAUSE_MS = 400;
  const SIMULATED_GRAMS = 355;
  // Serial settings a protocol usually runs with: data bits, parity, stop bits.
  const PRESETS = {
    cas: ["8", "none", "1"],
    toledo: ["7", "even", "1"],
    nci: ["7", "even", "1"],
    continuous: ["8", "none", "1"],
  };
  const REQUESTS = { "": "", enq: "\u0005", w: "W\r", p: "P\r", s: "S\r" };

  const card = byId("scale-section");
  const form = byId("scale");
  const f = form.elements;
  const panel = byId("scale-test");
  const weight = byId("scale-weight");
  const stateLine = byId("scale-state");
  const liveButton = byId("scale-live");

  const code = (navigator.language || "en").slice(0, 2).toLowerCase();
  const table = SCALE_I18N[code] ?? SCALE_I18N.en;
  const t = (key) => table[key] ?? SCALE_I18N.en[key] ?? key;
  // A code's text where one exists ("e_" + code), else the code as it came.
  const errorText = (error) => (table["e_" + error] ?? SCALE_I18N.en["e_" + error]) || String(error);

  let capabilities = {};
  let live = false;
  let loopReading = false; // a reading of the live loop is under way
  let nextReading = null; // the loop's next reading, scheduled

  function applyLanguage() {
    card.lang = table === SCALE_I18N.en ? "en" : code;
    if (code === "ar") card.dir = "rtl";
    for (const element of card.querySelectorAll("[data-t]")) element.textContent = t(element.dataset.t);
    f.name.placeholder = t("name_ph");
  }

  function updateFields() {
    const link = f.scale_link.value;
    const generic = link !== "simulator" && f.protocol.value === "continuous";
    for (const element of form.querySelectorAll("[data-show]")) {
      const shown = element.dataset.show.split(" ").includes(link);
      element.hidden = !shown || (element.hasAttribute("data-generic") && !generic);
    }
    byId("protocol-help").textContent = t("h_" + f.protocol.value);
  }

  function applyPreset() {
    [f.data_bits.value, f.parity.value, f.stop_bits.value] = PRESETS[f.protocol.value];
    updateFields();
  }

  function describe(scale) {
    let target;
    if (scale.link === "simulator") {
      target = t("simulator");
    } else if (scale.link === "network") {
      target = scale.host + ":" + scale.port;
    } else {
      const parity = (scale.parity ?? "none").charAt(0).toUpperCase();
      target = scale.path + SEP + scale.baud + " " + (scale.data_bits ?? 8) + parity + (scale.stop_bits ?? 1);
    }
    if (scale.link === "simulator") return scale.name + SEP + target;
    return scale.name + SEP + t("p_" + (scale.protocol ?? "continuous")) + SEP + target;
  }

  function showReading(reply) {
    if (!reply.ok) {
      weight.textContent = "—";
      stateLine.textContent = errorText(reply.error);
      stateLine.className = "bad";
      return;
    }
    weight.textContent = reply.grams == null ? "—" : (reply.grams / 1000).toFixed(3) + " kg";
    stateLine.textContent = t(reply.stable ? "stable" : "unstable") + (reply.net ? SEP + t("net") : "");
    stateLine.className = reply.stable ? "ok" : "muted";
  }

  async function action(name) {
    try {
      return await invoke("scale_action", { action: name });
    } catch (error) {
      return { ok: false, error };
    }
  }

  async function readOnce() {
    showReading(await action("read_once"));
  }

  // One reading, then the next one a pause after its reply: a slow scale slows the loop
  // instead of piling up calls.
  async function liveStep() {
    nextReading = null;
    loopReading = true;
    await readOnce();
    loopReading = false;
    if (live) nextReading = setTimeout(liveStep, LIVE_PAUSE_MS);
  }

  function startLive() {
    live = true;
    liveButton.textContent = t("stop");
    // A loop reading still under way from before a quick stop carries the loop on.
    if (!loopReading) liveStep();
  }

  function stopLive() {
    clearTimeout(nextReading);
    nextReading = null;
    live = false;
    liveButton.textContent = t("live");
  }

  async function runCommand(name) {
    const reply = await action(name);
    if (!reply.ok) {
      bridgeSay(errorText(reply.error), true);
      return;
    }
    if (!live) readOnce();
  }

  async function loadCapabilities() {
    let reply;
    try {
      reply = await invoke("scale_action", { action: "info" });
    } catch {
      reply = {};
    }
    capabilities = reply.capabilities ?? {};
    byId("scale-tare").hidden = capabilities.tare !== true;
    byId("scale-zero").hidden = capabilities.zero !== true;
    byId("scale-clear-tare").hidden = capabilities.clear_tare !== true;
  }

  function renderScale(status) {
    byId("scale-current").textContent = status.scale ? describe(status.scale) : t("none");
    byId("serial-ports").replaceChildren(...(status.serial_ports ?? []).map((name) => new Option(name)));
    const wasHidden = panel.hidden;
    panel.hidden = !status.scale;
    if (!status.scale) {
      stopLive();
      return;
    }
    if (wasHidden) loadCapabilities();
  }

  function scaleFromForm() {
    const scale = {
      name: f.name.value.trim(),
      protocol: f.protocol.value,
      request: REQUESTS[f.request.value],
      unit: f.unit.value,
      decimals: Number(f.decimals.value),
      stable_count: Number(f.stable_count.value),
    };
    const link = f.scale_link.value;
    if (link === "simulator") {
      Object.assign(scale, { link, grams: SIMULATED_GRAMS });
    } else if (link === "network") {
      Object.assign(scale, { link, host: f.host.value.trim(), port: Number(f.port.value) });
    } else {
      Object.assign(scale, {
        link,
        path: f.path.value.trim(),
        baud: Number(f.baud.value),
        data_bits: Number(f.data_bits.value),
        parity: f.parity.value,
        stop_bits: Number(f.stop_bits.value),
      });
    }
    return scale;
  }

  function incomplete(scale) {
    if (scale.link === "network") return !scale.host || !scale.port;
    if (scale.link === "serial") return !scale.path;
    return false;
  }

  async function save(event) {
    event.preventDefault();
    const scale = scaleFromForm();
    if (incomplete(scale)) {
      bridgeSay(t("need_port"), true);
      return;
    }
    stopLive();
    try {
      await invoke("save_scale", { scale });
    } catch (error) {
      bridgeSay(String(error), true);
      return;
    }
    // Hidden so that the refresh below reads the new scale's capabilities.
    panel.hidden = true;
    bridgeSay(t("saved"), false);
    try {
      renderScale(await invoke("status"));
    } catch {
      // the page's next refresh shows it
    }
  }

  async function remove() {
    stopLive();
    try {
      await invoke("save_scale", { scale: null });
    } catch (error) {
      bridgeSay(String(error), true);
      return;
    }
    bridgeSay(t("removed"), false);
    panel.hidden = true;
    renderScale({ scale: null });
  }

  applyLanguage();
  updateFields();
  byId("scale-current").textContent = t("none");
  f.scale_link.addEventListener("change", updateFields);
  f.protocol.addEventListener("change", applyPreset);
  form.addEventListener("submit", save);
  liveButton.addEventListener("click", () => (live ? stopLive() : startLive()));
  byId("scale-tare").addEventListener("click", () => runCommand("tare"));
  byId("scale-zero").addEventListener("click", () => runCommand("zero"));
  byId("scale-clear-tare").addEventListener("click", () => runCommand("clear_tare"));
  byId("scale-remove").addEventListener("click", remove);
  window.renderScale = renderScale;
})();

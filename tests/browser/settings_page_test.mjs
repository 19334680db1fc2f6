// The settings page in headless Chromium: the page files from dist/ served on a loopback port,
// with a stand-in for the window shell's `shell.invoke` that records every call and answers
// with the replies each test sets. The page's clock is under the test's control, so the
// 3-second refresh and the live weight's pauses run exactly when a test moves time on.
//
//   node settings_page_test.mjs PATH/TO/dist

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { chromium } from 'playwright-core';

const distDir = path.resolve(process.argv[2] ?? '');

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

// Serves the page's files under their keys, as the shell does.
async function servePage() {
  const server = http.createServer((request, response) => {
    const key = request.url === '/' ? '/index.html' : new URL(request.url, 'http://x').pathname;
    const file = path.join(distDir, path.normalize(key));
    if (!file.startsWith(distDir + path.sep) || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      'content-type': `${TYPES[path.extname(file)] ?? 'application/octet-stream'}; charset=utf-8`,
      'content-security-policy': "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:;",
    });
    response.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/index.html` };
}

// The stand-in shell. Replies are set per command as {value} or {error}; a function of the
// arguments may give them instead. Unset commands resolve with null.
function installShell() {
  const replies = {};
  window.__calls = [];
  window.__reply = (name, reply) => {
    replies[name] = reply;
  };
  const invoke = (name, args = {}) => {
    window.__calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
    let reply = replies[name] ?? { value: null };
    if (typeof reply === 'function') reply = reply(args);
    return 'error' in reply ? Promise.reject(reply.error) : Promise.resolve(reply.value);
  };
  Object.defineProperty(window, 'shell', { value: Object.freeze({ invoke }) });
}

const baseStatus = {
  token: 'K7M2P9QX',
  port: 17811,
  allowed_origins: [],
  printers: [],
  fiscal: null,
  scale: null,
  jobs: [],
  system_printers: [],
  serial_ports: [],
};

let browser;
let site;

before(async () => {
  assert.ok(fs.existsSync(path.join(distDir, 'index.html')), 'usage: node settings_page_test.mjs PATH/TO/dist');
  site = await servePage();
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
});

after(async () => {
  await browser?.close();
  site?.server.close();
});

// Opens the page in a fresh context with `status` as the first status reply; the page's clock
// stands still until the test runs it.
async function openPage({ status = {}, locale = 'en-US', replies = {} } = {}) {
  const context = await browser.newContext({ locale });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.addInitScript(installShell);
  await page.addInitScript(
    ([statusReply, others]) => {
      window.__initial = { statusReply, others };
    },
    [{ ...baseStatus, ...status }, replies],
  );
  await page.addInitScript(() => {
    window.__reply('status', { value: window.__initial.statusReply });
    for (const [name, reply] of Object.entries(window.__initial.others)) window.__reply(name, reply);
  });
  await page.goto(site.url);
  await until(page, () => window.__calls.some((c) => c.name === 'status'), 'the first status call');
  await until(page, () => document.getElementById('token').textContent !== '…', 'the first status shown');
  return { page, context, errors };
}

// Waits (up to 30 s) until `check` holds in the page.
async function until(page, check, what, arg) {
  const end = Date.now() + 30000;
  for (;;) {
    if (await page.evaluate(check, arg)) return;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c.name === n), name);
const text = (page, selector) => page.locator(selector).innerText();
const message = (page) => page.evaluate(() => {
  const m = document.getElementById('message');
  return { text: m.textContent, bad: m.classList.contains('bad') };
});
const setReply = (page, name, reply) => page.evaluate(([n, r]) => window.__reply(n, r), [name, reply]);

test('shows the pairing code and address, and asks again every 3 seconds', async () => {
  const { page, context, errors } = await openPage({ status: { port: 18000 } });
  assert.equal(await text(page, '#token'), 'K7M2P9QX');
  assert.equal(await text(page, '#address'), 'ws://127.0.0.1:18000');
  assert.equal(await page.title(), 'Rorirevi Ririv Uvezuz');
  assert.equal((await calls(page, 'status')).length, 1);

  await setReply(page, 'status', { value: { ...baseStatus, token: 'NEWC0DE2' } });
  await page.clock.runFor(2999);
  assert.equal((await calls(page, 'status')).length, 1);
  await page.clock.runFor(1);
  await until(page, () => document.getElementById('token').textContent === 'NEWC0DE2', 'the new code');
  await page.clock.runFor(3000);
  assert.equal((await calls(page, 'status')).length, 3);
  // Nothing calls a command the program lacks.
  const names = new Set((await page.evaluate(() => window.__calls)).map((c) => c.name));
  assert.deepEqual([...names], ['status']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('new code asks the program and says so', async () => {
  const { page, context } = await openPage();
  await page.click('#new-code');
  await until(page, () => document.getElementById('message').textContent !== '', 'a message');
  assert.equal((await calls(page, 'new_pairing_code')).length, 1);
  assert.deepEqual(await message(page), { text: 'New code made. Enter it on the POS again.', bad: false });
  await context.close();
});

const printers = [
  { role: 'receipt', name: 'Till', kind: 'network', host: '192.168.1.50', port: 9100 },
  { role: 'kitchen', name: 'Hot', kind: 'system', queue: 'EPSON_TM' },
  { role: 'kitchen', name: 'Cold', kind: 'path', path: '/dev/usb/lp0' },
];

test('lists printers, adds one and removes one', async () => {
  const { page, context } = await openPage({
    status: { printers, allowed_origins: ['https://pos.example'], system_printers: ['EPSON_TM', 'Zebra'] },
  });
  const items = await page.locator('#printers li > span:first-child').allInnerTexts();
  assert.deepEqual(items, [
    'Till · receipt · 192.168.1.50:9100',
    'Hot · kitchen · EPSON_TM',
    'Cold · kitchen · /dev/usb/lp0',
  ]);
  assert.deepEqual(await page.locator('#system-printers option').allInnerTexts(), ['EPSON_TM', 'Zebra']);

  // An empty port becomes 9100; the host is sent trimmed.
  await page.selectOption('#add select[name=role]', 'bar');
  await page.fill('#add input[name=name]', ' Bar printer ');
  await page.fill('#add input[name=host]', ' 192.168.1.9 ');
  await page.fill('#add input[name=port]', '');
  await page.click('#add button[type=submit]');
  await until(page, () => document.getElementById('message').textContent === 'Printer added.', 'Printer added.');
  const [added] = await calls(page, 'save_settings');
  assert.deepEqual(added.args, {
    printers: [...printers, { role: 'bar', name: 'Bar printer', kind: 'network', host: '192.168.1.9', port: 9100 }],
    allowedOrigins: ['https://pos.example'],
  });
  assert.equal(await page.inputValue('#add input[name=name]'), '');
  assert.equal(await page.inputValue('#add input[name=port]'), '9100');

  // A queue of the computer.
  await page.selectOption('#add select[name=kind]', 'system');
  assert.equal(await page.locator('#add input[name=host]').isVisible(), false);
  await page.selectOption('#system-printers', 'Zebra');
  await page.fill('#add input[name=name]', 'Labels');
  await page.click('#add button[type=submit]');
  await until(page, () => window.__calls.filter((c) => c.name === 'save_settings').length === 2, 'second save');
  assert.deepEqual((await calls(page, 'save_settings'))[1].args.printers.at(-1),
                   { role: 'receipt', name: 'Labels', kind: 'system', queue: 'Zebra' });

  // A computer without print queues gives nothing to choose.
  await setReply(page, 'status', { value: { ...baseStatus, printers, allowed_origins: ['https://pos.example'] } });
  await page.clock.runFor(3000);
  await until(page, () => document.getElementById('system-printers').options.length === 0, 'no queues');
  await page.fill('#add input[name=name]', 'Nowhere');
  await page.selectOption('#add select[name=kind]', 'system');
  await page.click('#add button[type=submit]');
  await until(page, () => document.getElementById('message').classList.contains('bad'), 'the refusal');
  assert.equal((await message(page)).text, 'No printer is installed on this computer.');
  await page.selectOption('#add select[name=kind]', 'network');

  // A port out of range is refused by the form.
  await page.fill('#add input[name=name]', 'Wrong');
  await page.fill('#add input[name=port]', '70000');
  await page.click('#add button[type=submit]');

  await page.locator('#printers li').nth(1).getByText('Remove').click();
  await until(page, () => window.__calls.filter((c) => c.name === 'save_settings').length === 3, 'the removal');
  assert.deepEqual((await calls(page, 'save_settings'))[2].args, {
    printers: [printers[0], printers[2]],
    allowedOrigins: ['https://pos.example'],
  });
  await context.close();
});

test('the printer list keeps the keyboard focus through the refresh', async () => {
  const { page, context } = await openPage({ status: { printers } });
  const focused = () => page.evaluate(() => {
    const element = document.activeElement;
    const item = element.closest('#printers li');
    return item ? [item.querySelector('span').textContent, element.textContent] : element.tagName;
  });
  await page.locator('#printers li').nth(1).getByText('Remove').focus();
  await page.clock.runFor(3000);
  assert.equal((await calls(page, 'status')).length, 2);
  assert.deepEqual(await focused(), ['Hot · kitchen · EPSON_TM', 'Remove']);

  // A printer added elsewhere moves the item down; the focus goes with its printer.
  const added = { role: 'bar', name: 'Bar', kind: 'network', host: '192.168.1.9', port: 9100 };
  await setReply(page, 'status', { value: { ...baseStatus, printers: [added, ...printers] } });
  await page.locator('#printers li').nth(0).getByText('Test').focus();
  await page.clock.runFor(3000);
  await until(page, () => document.querySelectorAll('#printers li').length === 4, 'the longer list');
  assert.deepEqual(await focused(), ['Till · receipt · 192.168.1.50:9100', 'Test']);

  // The key meant for that button reaches it.
  await page.keyboard.press('Enter');
  await until(page, () => window.__calls.some((c) => c.name === 'test_print'), 'the test print');
  assert.deepEqual((await calls(page, 'test_print'))[0].args, { role: 'receipt' });
  await context.close();
});

test('the live weight button keeps its width, so Remove stays where it was', async () => {
  const scale = { name: 'Deli', protocol: 'cas', link: 'simulator', grams: 355 };
  for (const locale of ['en-US', 'pl-PL', 'de-DE', 'fr-FR', 'ar-EG']) {
    const { page, context } = await openPage({ status: { scale }, locale });
    await until(page, () => !document.getElementById('scale-test').hidden, 'the test panel');
    // Where Remove stands from the live button, and how wide that one is; the page may
    // scroll in between.
    const boxes = () => page.evaluate(() => {
      const live = document.getElementById('scale-live').getBoundingClientRect();
      const remove = document.getElementById('scale-remove').getBoundingClientRect();
      return { liveWidth: live.width, removeLeft: remove.left - live.left, removeTop: remove.top - live.top };
    });
    const before = await boxes();
    const liveLabel = await text(page, '#scale-live');
    await page.click('#scale-live');
    await until(page, (label) => document.getElementById('scale-live').textContent !== label, 'the stop label',
                liveLabel);
    const after = await boxes();
    assert.deepEqual(after, before, locale);
    assert.ok(before.liveWidth > 0, locale);
    await context.close();
  }
});

test('test print names the role and shows the outcome', async () => {
  const { page, context } = await openPage({ status: { printers } });
  await page.locator('#printers li').nth(2).getByText('Test').click();
  await until(page, () => document.getElementById('message').textContent !== '', 'a message');
  assert.deepEqual((await calls(page, 'test_print'))[0].args, { role: 'kitchen' });
  assert.deepEqual(await message(page), { text: 'Test page sent.', bad: false });

  await setReply(page, 'test_print', { error: 'printer_offline' });
  await page.locator('#printers li').nth(0).getByText('Test').click();
  await until(page, () => document.getElementById('message').classList.contains('bad'), 'the failure');
  assert.deepEqual(await message(page), { text: 'Printer problem: printer_offline', bad: true });
  await context.close();
});

test('shows and saves the allowed site', async () => {
  const { page, context } = await openPage({
    status: { printers, allowed_origins: ['https://a.example', 'https://b.example'] },
  });
  assert.equal(await page.inputValue('#origin'), 'https://a.example');
  await page.fill('#origin', ' https://pos.example/ ');
  await page.click('#save-origin');
  await until(page, () => document.getElementById('message').textContent === 'Site saved.', 'Site saved.');
  assert.deepEqual((await calls(page, 'save_settings'))[0].args, {
    printers,
    allowedOrigins: [' https://pos.example/ '],
  });
  await context.close();
});

test('fiscal card: saved printer, check and save', async () => {
  const fiscal = { protocol: 'posnet', name: 'Counter', link: 'network', host: '192.168.1.60', port: 6666 };
  const { page, context } = await openPage({ status: { fiscal } });
  assert.equal(await text(page, '#fiscal-current'), 'Counter · Posnet · 192.168.1.60:6666');
  assert.equal(await page.locator('#fiscal-check').isVisible(), true);

  await setReply(page, 'fiscal_status', {
    value: {
      ok: true, model: 'THERMAL HD', firmware: '1.0', unique_no: 'ABC123', online: true,
      rates: { A: '23', B: '8', C: '?', D: '?', E: '=', F: '?', G: '?' },
      receipt_open: false, daily_report_due: true, paper_out: true,
    },
  });
  await page.click('#fiscal-check');
  await until(page, () => document.getElementById('message').textContent.startsWith('THERMAL'), 'the summary');
  assert.deepEqual(await message(page), {
    text: 'THERMAL HD · ABC123 · VAT A 23%, B 8%, E exempt · daily report needed · no paper', bad: false,
  });

  await setReply(page, 'fiscal_status', { value: { ok: false, error: 'printer_offline', detail: 'no reply' } });
  await page.click('#fiscal-check');
  await until(page, () => document.getElementById('message').classList.contains('bad'), 'the failure');
  assert.equal((await message(page)).text, 'Fiscal printer problem: printer_offline (no reply)');
  await setReply(page, 'fiscal_status', { error: 'no_fiscal_printer' });
  await page.click('#fiscal-check');
  await until(page, () => document.getElementById('message').textContent.endsWith('no_fiscal_printer'), 'rejection');
  assert.equal((await message(page)).text, 'Fiscal printer problem: no_fiscal_printer');

  // Port 0 is refused in the page; nothing is sent.
  await page.fill('#fiscal input[name=name]', 'New');
  await page.fill('#fiscal input[name=host]', '192.168.1.61');
  await page.fill('#fiscal input[name=port]', '0');
  await page.click('#fiscal button[type=submit]');
  await until(page, () => document.getElementById('message').textContent.startsWith('Enter'), 'the refusal');
  assert.deepEqual(await message(page), { text: 'Enter the address and port, or the port name.', bad: true });
  assert.equal((await calls(page, 'save_fiscal')).length, 0);

  await page.selectOption('#fiscal select[name=protocol]', 'novitus_xml');
  await page.selectOption('#fiscal select[name=link]', 'serial');
  await page.fill('#fiscal input[name=path]', ' COM3 ');
  await page.selectOption('#fiscal select[name=baud]', '9600');
  await page.click('#fiscal button[type=submit]');
  await until(page, () => document.getElementById('message').textContent.startsWith('Fiscal printer saved'), 'saved');
  assert.deepEqual((await calls(page, 'save_fiscal'))[0].args, {
    fiscal: { protocol: 'novitus_xml', name: 'New', link: 'serial', path: 'COM3', baud: 9600 },
  });
  assert.equal(await page.locator('#fiscal input[name=host]').isVisible(), true);

  await page.click('#fiscal-remove');
  await until(page, () => document.getElementById('message').textContent === 'Fiscal printer removed.', 'removed');
  assert.deepEqual((await calls(page, 'save_fiscal'))[1].args, { fiscal: null });
  await context.close();
});

test('recent jobs show the newest 20', async () => {
  const jobs = Array.from({ length: 25 }, (_, i) => ({
    at: 1700000000 - i, role: 'receipt', printer: 'Till', bytes: 42 + i, ok: i !== 1, attempts: 1,
    error: i === 1 ? 'printer_offline' : null,
  }));
  const { page, context } = await openPage({ status: { jobs } });
  const items = page.locator('#jobs li');
  assert.equal(await items.count(), 20);
  assert.match(await items.nth(0).innerText(), /· receipt → Till · 42 bytes\s+printed$/);
  assert.match(await items.nth(1).innerText(), /· receipt → Till · 43 bytes\s+failed: printer_offline$/);
  await context.close();
});

test('scale card texts follow the language', async () => {
  {
    const { page, context } = await openPage();
    const tables = await page.evaluate(() => Object.entries(SCALE_I18N).map(([code, texts]) => [code, texts]));
    assert.deepEqual(tables.map(([code]) => code), ['en', 'pl', 'tr', 'de', 'es', 'fr', 'it', 'pt', 'ar']);
    const keys = Object.keys(tables[0][1]);
    assert.equal(keys.length, 57);
    for (const [code, texts] of tables) {
      assert.deepEqual(Object.keys(texts), keys, code);
      for (const key of keys) assert.ok(texts[key].length > 0, `${code}.${key}`);
      assert.equal(texts.p_toledo, 'Mettler Toledo 8217', code);
      assert.equal(texts.p_nci, 'NCI / Weigh-Tronix ECR', code);
    }
    await context.close();
  }
  for (const [locale, lang, title, live, dir] of [
    ['pl-PL', 'pl', 'Waga', 'Waga na żywo', ''],
    ['ja-JP', 'en', 'Scale', 'Live weight', ''],
    ['ar-EG', 'ar', 'الميزان', 'الوزن المباشر', 'rtl'],
    ['de-DE', 'de', 'Waage', 'Live-Gewicht', ''],
  ]) {
    const { page, context } = await openPage({ locale });
    const card = await page.evaluate(() => {
      const section = document.getElementById('scale-section');
      return { lang: section.lang, dir: section.dir, title: document.getElementById('scale-title').textContent,
               live: document.getElementById('scale-live').textContent, pageLang: document.documentElement.lang };
    });
    assert.deepEqual(card, { lang, dir, title, live, pageLang: 'en' }, locale);
    assert.equal(await text(page, '#printers-title'), 'Printers');
    await context.close();
  }
});

test('scale form: fields by connection and protocol, presets and the saved object', async () => {
  const { page, context } = await openPage({ status: { serial_ports: ['COM3', 'COM4'] } });
  const visible = (name) => page.locator(`#scale [name=${name}]`).isVisible();
  assert.equal(await visible('path'), true);
  assert.equal(await visible('host'), false);
  assert.equal(await visible('request'), false);
  assert.equal(await text(page, '#protocol-help'), 'CAS ER Plus: set ECr to 6. CAS PD-II: interface type 6. Many other scales offer this mode too. 9600, 8N1.');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#serial-ports option')].map((o) => o.value)),
                   ['COM3', 'COM4']);

  await page.selectOption('#scale select[name=protocol]', 'toledo');
  assert.deepEqual([await page.inputValue('#scale [name=data_bits]'), await page.inputValue('#scale [name=parity]'),
                    await page.inputValue('#scale [name=stop_bits]')], ['7', 'even', '1']);
  await page.selectOption('#scale select[name=protocol]', 'continuous');
  assert.equal(await visible('request'), true);
  assert.equal(await page.inputValue('#scale [name=data_bits]'), '8');

  // A serial scale without a port name is refused in the page.
  await page.fill('#scale input[name=name]', 'Deli');
  await page.click('#scale button[type=submit]');
  await until(page, () => document.getElementById('message').classList.contains('bad'), 'the refusal');
  assert.equal((await message(page)).text, 'Enter the port name, or the address and port.');

  await page.fill('#scale input[name=path]', ' COM3 ');
  await page.selectOption('#scale select[name=request]', 'w');
  await page.click('#scale button[type=submit]');
  await until(page, () => window.__calls.some((c) => c.name === 'save_scale'), 'the save');
  assert.deepEqual((await calls(page, 'save_scale'))[0].args, {
    scale: {
      name: 'Deli', protocol: 'continuous', request: 'W\r', unit: 'kg', decimals: 3, stable_count: 3,
      link: 'serial', path: 'COM3', baud: 9600, data_bits: 8, parity: 'none', stop_bits: 1,
    },
  });

  await page.selectOption('#scale select[name=scale_link]', 'simulator');
  assert.equal(await visible('protocol'), false);
  await page.click('#scale button[type=submit]');
  await until(page, () => window.__calls.filter((c) => c.name === 'save_scale').length === 2, 'second save');
  const simulated = (await calls(page, 'save_scale'))[1].args.scale;
  assert.equal(simulated.link, 'simulator');
  assert.equal(simulated.grams, 355);
  await context.close();
});

test('scale test panel: capabilities, live weight, tare and remove', async () => {
  const scale = { name: 'Deli', protocol: 'cas', request: '', unit: 'kg', decimals: 3, stable_count: 2,
                  link: 'serial', path: 'COM3', baud: 9600 };
  const { page, context } = await openPage({
    status: { scale },
    replies: {
      scale_action: { value: { ok: true, capabilities: { stable_flag: true, zero: true, tare: false, clear_tare: false } } },
    },
  });
  await until(page, () => !document.getElementById('scale-test').hidden, 'the test panel');
  assert.equal(await text(page, '#scale-current'), 'Deli · CAS (ENQ / DC1, ECR type 6) · COM3 · 9600 8N1');
  await until(page, () => !document.getElementById('scale-zero').hidden, 'the zero button');
  assert.equal(await page.locator('#scale-tare').isHidden(), true);

  // Readings: the first at once, the next 400 ms after each reply.
  await page.evaluate(() => {
    let n = 0;
    window.__reply('scale_action', ({ action }) => {
      if (action !== 'read_once') return { value: { ok: true } };
      n += 1;
      return n === 2 ? { value: { ok: false, error: 'scale_unstable' } }
                     : { value: { ok: true, grams: 355 * n, stable: n === 1, net: n === 3 } };
    });
  });
  const reads = async () => (await calls(page, 'scale_action')).filter((c) => c.args.action === 'read_once').length;
  await page.click('#scale-live');
  await until(page, () => document.getElementById('scale-weight').textContent === '0.355 kg', 'the first reading');
  assert.equal(await text(page, '#scale-live'), 'Stop');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('scale-state').textContent,
                                              document.getElementById('scale-state').className]), ['Stable', 'ok']);
  await page.clock.runFor(399);
  assert.equal(await reads(), 1);
  await page.clock.runFor(1);
  await until(page, () => document.getElementById('scale-state').textContent.startsWith('The weight is moving'), 'error');
  assert.equal(await text(page, '#scale-weight'), '—');
  await page.clock.runFor(400);
  await until(page, () => document.getElementById('scale-weight').textContent === '1.065 kg', 'the third reading');
  assert.equal(await text(page, '#scale-state'), 'Not stable yet · Net');

  await page.click('#scale-live');
  assert.equal(await text(page, '#scale-live'), 'Live weight');
  await page.clock.runFor(5000);
  assert.equal(await reads(), 3);

  // Zero, then one reading to show it.
  await page.click('#scale-zero');
  await until(page, () => window.__calls.some((c) => c.args.action === 'zero'), 'zero');
  await until(page, () => window.__calls.filter((c) => c.args.action === 'read_once').length === 4, 'a reading');

  // The refreshes keep the panel and do not ask for the capabilities again.
  await page.clock.runFor(6000);
  assert.equal((await calls(page, 'scale_action')).filter((c) => c.args.action === 'info').length, 1);

  await page.click('#scale-remove');
  await until(page, () => document.getElementById('message').textContent === 'Scale removed.', 'removed');
  assert.deepEqual((await calls(page, 'save_scale'))[0].args, { scale: null });
  assert.equal(await page.locator('#scale-test').isHidden(), true);
  assert.equal(await text(page, '#scale-current'), 'No scale.');
  await context.close();
});

test('scale live weight: a quick stop and start keeps one reading loop', async () => {
  const scale = { name: 'Deli', protocol: 'cas', link: 'simulator', grams: 355 };
  const { page, context } = await openPage({ status: { scale } });
  await until(page, () => !document.getElementById('scale-test').hidden, 'the test panel');
  assert.equal(await text(page, '#scale-current'), 'Deli · Simulator (no scale, for trying out)');
  // Each reading waits until the test lets it answer.
  await page.evaluate(() => {
    window.__pending = [];
    window.__reply('scale_action', ({ action }) => (action !== 'read_once' ? { value: { ok: true } } : {
      value: new Promise((resolve) => window.__pending.push(() => resolve({ ok: true, grams: 1000, stable: true }))),
    }));
  });
  const reads = async () => (await calls(page, 'scale_action')).filter((c) => c.args.action === 'read_once').length;
  await page.click('#scale-live');
  await page.click('#scale-live');
  await page.click('#scale-live');
  assert.equal(await reads(), 1);
  await page.evaluate(() => window.__pending.shift()());
  await until(page, () => document.getElementById('scale-weight').textContent === '1.000 kg', 'the reading');
  await page.clock.runFor(400);
  await until(page, () => window.__pending.length === 1, 'the next reading');
  await page.clock.runFor(2000);
  assert.equal(await reads(), 2);
  await context.close();
});

test('scale capabilities are read again after saving another scale', async () => {
  const scale = { name: 'Old', protocol: 'cas', link: 'network', host: '192.168.1.70', port: 4001 };
  const { page, context } = await openPage({
    status: { scale },
    replies: { scale_action: { value: { ok: true, capabilities: { tare: false, zero: false, clear_tare: false } } } },
  });
  await until(page, () => window.__calls.some((c) => c.args?.action === 'info'), 'the first info');
  assert.equal(await text(page, '#scale-current'), 'Old · CAS (ENQ / DC1, ECR type 6) · 192.168.1.70:4001');
  assert.equal(await page.locator('#scale-tare').isHidden(), true);

  await setReply(page, 'scale_action', { value: { ok: true, capabilities: { tare: true, zero: true, clear_tare: true } } });
  await setReply(page, 'status', { value: { ...baseStatus, scale: { ...scale, name: 'New' } } });
  await page.selectOption('#scale select[name=scale_link]', 'network');
  await page.fill('#scale input[name=name]', 'New');
  await page.fill('#scale input[name=host]', '192.168.1.70');
  await page.fill('#scale input[name=port]', '4001');
  await page.click('#scale button[type=submit]');
  await until(page, () => !document.getElementById('scale-tare').hidden, 'the tare button');
  assert.equal((await message(page)).text, 'Scale saved. Put something on it and start the live weight.');
  assert.equal((await calls(page, 'scale_action')).filter((c) => c.args.action === 'info').length, 2);
  await context.close();
});

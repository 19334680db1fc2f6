// A real browser page talks to the real bridge: headless Chromium opens a till page served
// from a loopback HTTP origin, connects with the pairing code and sends jobs; a page from a
// site that is not allowed is refused.
//
//   node bridge_page_test.mjs PATH/TO/test_bridge PATH/TO/tcp_printer_sim

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const [bridgeTool, printerTool] = process.argv.slice(2);
const pairingCode = 'ABCDJK23';
const pageHtml = fs.readFileSync(path.join(here, 'bridge_page.html'));

const chromiumArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// An HTTP server on a free loopback port that serves the till page for every path.
async function servePage() {
  const server = http.createServer((request, response) => {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end(pageHtml);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

// Starts a helper program and resolves with the port it prints once it listens.
async function startListening(program, args) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    lines.once('line', (line) => resolve(Number(line.replace(/^port /, ''))));
    child.once('exit', (code) => reject(new Error(`${program} ended early with ${code}`)));
  });
  return { child, port };
}

// Resolves with the file's bytes once it holds at least `size` of them.
async function waitForBytes(file, size, deadlineMs = 30000) {
  const end = Date.now() + deadlineMs;
  for (;;) {
    const bytes = fs.existsSync(file) ? fs.readFileSync(file) : Buffer.alloc(0);
    if (bytes.length >= size || Date.now() > end) return bytes;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

let allowedSite;
let foreignSite;
let bridge;
let printer;
let printed;
let context;
let userDataDir;

before(async () => {
  assert.ok(printerTool, 'usage: node bridge_page_test.mjs PATH/TO/test_bridge PATH/TO/tcp_printer_sim');
  userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ririv-chromium-'));
  printed = path.join(userDataDir, 'printed.bin');
  allowedSite = await servePage();
  foreignSite = await servePage();
  printer = await startListening(printerTool, ['--out', printed]);
  bridge = await startListening(bridgeTool, [
    '--token', pairingCode, '--allow', `${allowedSite.origin}/`,
    '--printer', 'receipt', 'Front desk', '127.0.0.1', String(printer.port),
  ]);
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs,
  });
});

after(async () => {
  await context?.close();
  bridge?.child.stdin.end();
  printer?.child.kill('SIGTERM');
  allowedSite?.server.close();
  foreignSite?.server.close();
  if (userDataDir) fs.rmSync(userDataDir, { recursive: true, force: true });
});

async function talkFrom(site, query, messages) {
  const page = await context.newPage();
  try {
    await page.goto(`${site.origin}/till.html`);
    const url = `ws://127.0.0.1:${bridge.port}/${query}`;
    return await page.evaluate(([url, messages]) => talk(url, messages), [url, messages]);
  } finally {
    await page.close();
  }
}

const status = '{"fiscal":null,"ok":true,"printers":[{"name":"Front desk","role":"receipt"}],"scale":null}';

test('the paired page from the allowed site gets one reply per job, in order', async () => {
  const result = await talkFrom(allowedSite, `?token=${pairingCode}`, [
    JSON.stringify({ type: 'status' }),
    JSON.stringify({ type: 'print', data: 'not base64' }),
    JSON.stringify(['status']),
  ]);
  assert.equal(result.opened, true);
  assert.deepEqual(result.replies, [status, '{"error":"bad_job","ok":false}', status]);
});

test('a receipt printed from the page reaches the printer byte for byte', async () => {
  const receipt = Buffer.concat([
    Buffer.from('\x1b@Till receipt\nTotal 12,50 z\u0142\n', 'utf8'),
    Buffer.from([0x1d, 0x56, 0x00]),  // cut
  ]);
  const result = await talkFrom(allowedSite, `?token=${pairingCode}`, [
    JSON.stringify({ type: 'print', role: 'kitchen', data: receipt.toString('base64') }),
  ]);
  assert.deepEqual(result, { opened: true, replies: ['{"attempts":1,"ok":true}'] });
  assert.deepEqual(await waitForBytes(printed, receipt.length), receipt);
});

test('a percent-encoded pairing code is the same code', async () => {
  const result = await talkFrom(allowedSite, '?token=ABC%44JK23', [JSON.stringify({ type: 'status' })]);
  assert.equal(result.opened, true);
  assert.equal(result.replies.length, 1);
});

test('a page from a site that is not allowed is refused', async () => {
  const result = await talkFrom(foreignSite, `?token=${pairingCode}`, [JSON.stringify({ type: 'status' })]);
  assert.deepEqual(result, { opened: false, replies: [] });
});

test('the allowed site without the pairing code is refused', async () => {
  const result = await talkFrom(allowedSite, '?token=WRONG123', [JSON.stringify({ type: 'status' })]);
  assert.deepEqual(result, { opened: false, replies: [] });
});

// A real browser page talks to the real bridge: headless Chromium opens a till page served
// from a loopback HTTP origin, connects with the pairing code and sends jobs; a page from a
// site that is not allowed is refused.
//
//   node bridge_page_test.mjs PATH/TO/test_bridge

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
const bridgeTool = process.argv[2];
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

// Starts the bridge and resolves with its port once it listens.
async function startBridge(args) {
  const child = spawn(bridgeTool, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    lines.once('line', (line) => resolve(Number(line.replace(/^port /, ''))));
    child.once('exit', (code) => reject(new Error(`the bridge ended early with ${code}`)));
  });
  return { child, port };
}

let allowedSite;
let foreignSite;
let bridge;
let context;
let userDataDir;

before(async () => {
  assert.ok(bridgeTool, 'usage: node bridge_page_test.mjs PATH/TO/test_bridge');
  allowedSite = await servePage();
  foreignSite = await servePage();
  bridge = await startBridge(['--token', pairingCode, '--allow', `${allowedSite.origin}/`]);
  userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ririv-chromium-'));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs,
  });
});

after(async () => {
  await context?.close();
  bridge?.child.stdin.end();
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

test('the paired page from the allowed site gets one reply per job, in order', async () => {
  const result = await talkFrom(allowedSite, `?token=${pairingCode}`, [
    JSON.stringify({ type: 'status' }),
    JSON.stringify({ type: 'print', data: 'not base64' }),
    JSON.stringify(['status']),
  ]);
  assert.equal(result.opened, true);
  assert.deepEqual(result.replies, [
    '{"fiscal":null,"ok":true,"printers":[],"scale":null}',
    '{"error":"bad_job","ok":false}',
    '{"fiscal":null,"ok":true,"printers":[],"scale":null}',
  ]);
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

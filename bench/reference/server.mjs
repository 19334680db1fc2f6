// The reference the load client sets the bridge beside: a minimal WebSocket server on Node.js
// and the ws package doing the same work for the same traffic. The pairing code and the
// Origin are checked at the upgrade; "status" answers from the configuration; "print" decodes
// base64, connects to the printer, writes, closes and answers {"attempts":1,"ok":true}.
// It does no more than that: no journal, no retries, no queue of jobs per connection, and
// Node's base64 decoder is lenient where the bridge's is strict, which leaves the reference
// the cheaper of the two.
//
//   node server.mjs --token CODE [--allow ORIGIN]... [--printer ROLE NAME HOST PORT]...
//
// Prints "port N" once it listens on a free loopback port and ends when its standard input
// closes, like the bridge's test tool.

import http from 'node:http';
import net from 'node:net';
import { WebSocketServer } from 'ws';

const config = { token: '', allowed: [], printers: [] };
const args = process.argv.slice(2);
for (let i = 0; i < args.length; ++i) {
  if (args[i] === '--token') config.token = args[++i];
  else if (args[i] === '--allow') config.allowed.push(args[++i]);
  else if (args[i] === '--printer') {
    const [role, name, host, port] = args.slice(i + 1, i + 5);
    config.printers.push({ role, name, host, port: Number(port) });
    i += 4;
  } else {
    console.error(`unknown argument: ${args[i]}`);
    process.exit(2);
  }
}

const maxPrintBytes = 2 * 1024 * 1024;
const withoutSlashes = (text) => text.replace(/\/+$/, '');

function tokenOf(target) {
  const query = target.includes('?') ? target.slice(target.indexOf('?') + 1) : '';
  const piece = query.split('&').find((p) => p.startsWith('token='));
  if (piece === undefined) return '';
  try {
    return decodeURIComponent(piece.slice('token='.length).replace(/\+/g, ' '));
  } catch {
    return '';
  }
}

function admitted(request) {
  if (config.token === '' || tokenOf(request.url) !== config.token) return false;
  if (config.allowed.length === 0) return true;
  const origin = request.headers.origin;
  return origin !== undefined && config.allowed.some((site) => withoutSlashes(site) === withoutSlashes(origin));
}

// Sorted keys, as the bridge writes its replies.
const reply = (fields) => JSON.stringify(Object.fromEntries(Object.entries(fields).sort()));
const failure = (error) => reply({ error, ok: false });

function statusReply() {
  return reply({
    fiscal: null,
    ok: true,
    printers: config.printers.map(({ name, role }) => ({ name, role })),
    scale: null,
  });
}

function print(job, answer) {
  if (typeof job.data !== 'string') return answer(failure('bad_job'));
  const data = Buffer.from(job.data, 'base64');
  if (data.length === 0 || data.length > maxPrintBytes) return answer(failure('bad_job'));
  const printer =
    config.printers.find((p) => p.role === (job.role ?? '')) ?? config.printers.find((p) => p.role === 'receipt');
  if (printer === undefined) return answer(failure('no_printer'));
  const socket = net.connect({ host: printer.host, port: printer.port, noDelay: true });
  socket.setTimeout(10000);
  let answered = false;
  const once = (text) => {
    if (!answered) answer(text);
    answered = true;
  };
  socket.on('timeout', () => {
    socket.destroy();
    once(failure('printer_timeout'));
  });
  socket.on('error', () => once(failure('printer_offline')));
  socket.end(data, () => {
    socket.destroy();
    once(reply({ attempts: 1, ok: true }));
  });
}

function handle(text, answer) {
  let job;
  try {
    job = JSON.parse(text);
  } catch {
    return answer(failure('bad_job'));
  }
  if (job === null || typeof job !== 'object' || typeof job.type !== 'string') return answer(failure('bad_job'));
  if (job.type === 'status') return answer(statusReply());
  if (job.type === 'print') return print(job, answer);
  return answer(failure('bad_job'));
}

const server = http.createServer();
const sockets = new WebSocketServer({ noServer: true });
server.on('upgrade', (request, socket, head) => {
  if (!admitted(request)) {
    socket.end('HTTP/1.1 403 Forbidden\r\n\r\nnot paired');
    return;
  }
  sockets.handleUpgrade(request, socket, head, (ws) => {
    // The load client waits for each reply before it sends the next job, so the jobs of one
    // connection are never in flight together and need no queue here.
    ws.on('message', (message, binary) => {
      if (!binary) handle(message.toString(), (text) => ws.send(text));
    });
  });
});

server.listen(0, '127.0.0.1', () => {
  console.log(`port ${server.address().port}`);
});
process.stdin.on('data', () => {});
process.stdin.on('end', () => process.exit(0));

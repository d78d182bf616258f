#!/usr/bin/env node
// Development Host: a small HTTP server standing in for the product's Host.
//   node bin.js web --host H --port P --no-open
// Prints "http://H:P/?token=..." on standard output once it listens, serves
// the token page and /ferlix/chat, /ferlix/today, /ferlix/company, and
// appends every request to an access log ($FERLIX_DEV_ACCESS_LOG, else
// dev-host-access.log in the qel home) with the token redacted.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

function usage(message) {
  process.stderr.write(`bin.js: ${message}\nusage: bin.js web --host HOST --port PORT [--no-open]\n`);
  process.exit(2);
}

function parseArgs(argv) {
  if (argv[0] !== 'web') usage('the only command is "web"');
  const options = { host: '127.0.0.1', port: 41739 };
  for (let i = 1; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--host' && i + 1 < argv.length) options.host = argv[++i];
    else if (arg === '--port' && i + 1 < argv.length) options.port = Number(argv[++i]);
    else if (arg === '--no-open') options.noOpen = true;
    else usage(`unknown argument "${arg}"`);
  }
  if (!Number.isInteger(options.port) || options.port < 0 || options.port > 65535) usage('bad port');
  return options;
}

function qelHome() {
  if (process.env.QEL_HOME !== undefined) return process.env.QEL_HOME;
  const home = process.env.HOME ?? process.env.USERPROFILE;
  return home === undefined ? '.' : path.join(home, '.qel');
}

const options = parseArgs(process.argv.slice(2));
const token = crypto.randomBytes(24).toString('base64url');
const session = crypto.randomBytes(24).toString('base64url');
const accessLog = process.env.FERLIX_DEV_ACCESS_LOG || path.join(qelHome(), 'dev-host-access.log');

function redact(url) {
  return url.replace(/([?&]token=)[^&#]*/g, '$1<redacted>');
}

function logAccess(method, url, status) {
  try {
    fs.mkdirSync(path.dirname(accessLog), { recursive: true });
    fs.appendFileSync(accessLog, `${method} ${redact(url)} ${status}\n`);
  } catch {
    // The access log is for tests and developers; serving goes on without it.
  }
}

function escapeHtml(text) {
  return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

const PAGES = {
  '/ferlix/chat': { title: '对话', body: '和Ferlix聊聊今天要做的事。', page: 'chat' },
  '/ferlix/today': { title: '今天', body: '今天的待办、日程和提醒都在这里。', page: 'today' },
  '/ferlix/company': { title: '公司', body: '公司的成员、项目和资料一览。', page: 'company' },
};

function page(title, body, pageId, signedIn) {
  const nav = Object.entries(PAGES)
    .map(([href, p]) => `<a href="${href}"${p.page === pageId ? ' class="current"' : ''}>${p.title}</a>`)
    .join('');
  return `<!doctype html>
<html lang="zh-CN" data-ferlix-page="${pageId}">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Ferlix · ${escapeHtml(title)}</title>
<style>
  :root { color-scheme: light; --accent: #3a5bd9; --ink: #1f2430; --muted: #6b7280; --paper: #f6f7fb; }
  body { margin: 0; font-family: "Noto Sans CJK SC", "PingFang SC", "Microsoft YaHei", sans-serif;
         background: var(--paper); color: var(--ink); }
  header { display: flex; align-items: center; gap: 24px; padding: 14px 28px; background: #fff;
           box-shadow: 0 1px 0 rgba(0,0,0,.06); }
  header strong { font-size: 18px; letter-spacing: .5px; }
  nav a { margin-right: 16px; color: var(--muted); text-decoration: none; }
  nav a.current { color: var(--accent); font-weight: 600; }
  main { max-width: 880px; margin: 48px auto; padding: 0 28px; }
  h1 { font-size: 28px; margin: 0 0 12px; }
  p { color: var(--muted); line-height: 1.7; }
  .badge { display: inline-block; padding: 2px 10px; border-radius: 999px; background: #e8edff;
           color: var(--accent); font-size: 13px; }
</style>
</head>
<body>
<header><strong>Ferlix</strong><nav>${nav}</nav></header>
<main>
<h1>${escapeHtml(title)}</h1>
<p>${escapeHtml(body)}</p>
<p><span class="badge">${signedIn ? '已登录' : '未登录'}</span> 本机开发宿主</p>
</main>
</body>
</html>
`;
}

function signedIn(req) {
  return (req.headers.cookie ?? '').split(/;\s*/).includes(`ferlix_dev_session=${session}`);
}

function send(req, res, status, body, headers = {}) {
  res.writeHead(status, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store', ...headers });
  res.end(req.method === 'HEAD' ? undefined : body);
  logAccess(req.method, req.url, status);
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://host.invalid');
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    send(req, res, 405, page('不支持的请求', '这个开发宿主只接受 GET 请求。', 'error', signedIn(req)));
    return;
  }
  if (url.pathname === '/') {
    if (url.searchParams.get('token') === token) {
      send(req, res, 200, page('欢迎回来', '登录成功，正在打开Ferlix…', 'sign-in', true), {
        'Set-Cookie': `ferlix_dev_session=${session}; HttpOnly; SameSite=Strict; Path=/`,
      });
    } else {
      send(req, res, 403, page('无法登录', '登录令牌无效，请从托盘菜单重新打开Ferlix。', 'error', false));
    }
    return;
  }
  const known = PAGES[url.pathname];
  if (known) {
    send(req, res, 200, page(known.title, known.body, known.page, signedIn(req)));
    return;
  }
  if (url.pathname === '/healthz') {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('{"ok":true}');
    logAccess(req.method, req.url, 200);
    return;
  }
  send(req, res, 404, page('找不到页面', `没有这个页面：${url.pathname}`, 'error', signedIn(req)));
});

server.on('error', (error) => {
  process.stderr.write(`bin.js: cannot listen on ${options.host}:${options.port}: ${error.message}\n`);
  process.exit(1);
});

server.listen(options.port, options.host, () => {
  process.stdout.write(`Ferlix dev host listening on ${options.host}:${server.address().port}\n`);
  process.stdout.write(`http://${options.host}:${options.port}/?token=${token}\n`);
});

for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => server.close(() => process.exit(0)));
}

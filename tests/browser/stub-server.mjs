// A stand-in for zentrel-web's HTTP side, for page cases the real program
// cannot be put into on demand (10,000 entries, a hung player, a refused
// token, another player taking over) and for the pairing page until the
// program serves it: it serves the page's real files, from the source
// folder and the build's folder of built files, and an API whose answers
// each test sets. It records every command it receives.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.webmanifest': 'application/manifest+json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

export function runningState(overrides = {}) {
  return {
    player: { running: true, pid: 4242, name: 'player', executable: 'C:\\Player\\player.exe', maxVolume: 255 },
    status: 'playing',
    playback: 'playing',
    volume: 200,
    position: 10,
    length: 240,
    shuffle: false,
    repeat: false,
    rating: 0,
    track: { title: 'Stub Title', artist: 'Stub Artist', album: 'Stub Album', art: false },
    playlist: { count: 0, current: 0 },
    revision: 1,
    ...overrides,
  };
}

export function playlistOf(count) {
  return Array.from({ length: count }, (unused, index) => ({ index, title: `Entry ${index + 1} ${index % 7 === 0 ? 'harbour' : 'field'}` }));
}

export class StubServer {
  constructor({ pageDirs }) {
    this.pageDirs = pageDirs;
    this.state = runningState();
    this.entries = [];
    this.pairing = null;
    this.commands = [];
    // A status and error code to answer every command with, or null for 204.
    this.commandError = null;
    // Set to a status to refuse the API (401 for a missing token).
    this.refuse = null;
    // Set to a token to want it as zentrel-web beyond loopback does: in the
    // cookie that the phone link (/?token=...) sets.
    this.token = null;
    this.streams = new Set();
    // Every playlist page asked for, as { offset, limit }.
    this.playlistRequests = [];
    // While true, playlist pages after the first wait in heldPages until
    // releasePlaylist(), as pages of a long playlist still being read do.
    this.holdPlaylist = false;
    this.heldPages = [];
    // The server's cost of one title in ms, for the benchmark: a page of N
    // titles is answered N times that later.
    this.titleCostMs = 0;
    // The page's files held back, by name, each with the answers waiting for it.
    this.heldFiles = new Map();
    this.revision = 1;
    this.server = http.createServer((request, response) => this.handle(request, response));
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.origin = `http://127.0.0.1:${this.server.address().port}`;
    return this.origin;
  }

  async stop() {
    for (const stream of this.streams) stream.destroy();
    this.server.closeAllConnections?.();
    await new Promise((resolve) => this.server.close(resolve));
  }

  // Holds back a page file (e.g. 'qrcode.js') until releaseFile(name).
  holdFile(name) {
    this.heldFiles.set(name, []);
  }

  releaseFile(name) {
    const waiting = this.heldFiles.get(name) ?? [];
    this.heldFiles.delete(name);
    for (const answer of waiting) answer();
  }

  // Answers the playlist pages held so far, and those asked for from now on.
  releasePlaylist() {
    this.holdPlaylist = false;
    for (const answer of this.heldPages.splice(0)) answer();
  }

  // Changes the state and sends it to every open event stream.
  setState(state) {
    this.revision += 1;
    this.state = { ...state, revision: this.revision };
    for (const stream of this.streams) this.sendEvent(stream);
  }

  sendEvent(stream) {
    stream.write(`event: state\nid: ${this.state.revision}\ndata: ${JSON.stringify(this.state)}\n\n`);
  }

  json(response, status, body) {
    response.writeHead(status, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
    response.end(JSON.stringify(body));
  }

  fail(response, status, code) {
    this.json(response, status, { error: { code, message: `${code} (stub)` } });
  }

  async handle(request, response) {
    const url = new URL(request.url, 'http://stub');
    let body = '';
    for await (const chunk of request) body += chunk;
    if (url.pathname.startsWith('/api/')) return this.api(request, response, url, body);
    if (url.pathname === '/' && url.searchParams.has('token')) return this.phoneLink(response, url.searchParams.get('token'));
    const name = url.pathname === '/' ? 'index.html' : (url.pathname === '/pair' ? 'pair.html' : url.pathname.slice(1));
    for (const folder of this.pageDirs) {
      const file = path.join(folder, name);
      if (!name.includes('/') && fs.existsSync(file)) {
        if (this.heldFiles.has(name)) {
          return this.heldFiles.get(name).push(() => this.serveFile(response, name, file));
        }
        return this.serveFile(response, name, file);
      }
    }
    return this.fail(response, 404, 'not-found');
  }

  serveFile(response, name, file) {
    response.writeHead(200, {
      'Content-Type': CONTENT_TYPES[path.extname(name)] ?? 'application/octet-stream',
      'Content-Security-Policy': "default-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'",
      'Cache-Control': 'no-cache',
    });
    return response.end(fs.readFileSync(file));
  }

  phoneLink(response, token) {
    if (this.token === null || token === this.token) {
      const cookie = this.token === null ? {} : { 'Set-Cookie': `${this.cookieName()}=${this.cookieValue()}; Path=/; HttpOnly; SameSite=Strict` };
      response.writeHead(303, { Location: '/', 'Cache-Control': 'no-store', ...cookie });
      return response.end();
    }
    return this.fail(response, 401, 'bad-token');
  }

  cookieName() {
    return `zentrel_token_${new URL(this.origin).port}`;
  }

  cookieValue() {
    return `digest-of-${this.token}`;
  }

  // The cookie's part in the API's answer: null when it lets the request in.
  tokenRefusal(request) {
    if (this.token === null) return null;
    const sent = (request.headers.cookie ?? '').split(';').map((pair) => pair.trim())
      .filter((pair) => pair.startsWith(`${this.cookieName()}=`)).map((pair) => pair.slice(this.cookieName().length + 1));
    if (sent.includes(this.cookieValue())) return null;
    return sent.length > 0 ? 'bad-token' : 'token-required';
  }

  api(request, response, url, body) {
    const route = `${request.method} ${url.pathname}`;
    if (route === 'GET /api/v1/pairing' && this.pairing) return this.json(response, 200, this.pairing);
    if (route === 'POST /api/v1/pairing/phones' && this.pairing) {
      this.commands.push({ route, body, contentType: request.headers['content-type'], origin: request.headers.origin });
      this.pairing = { ...this.pairing, phonesOn: JSON.parse(body).on, phoneLinks: this.pairing.linksWhenOn };
      return this.json(response, 200, { phonesOn: this.pairing.phonesOn });
    }
    if (this.refuse) return this.fail(response, this.refuse, 'token-required');
    const refusal = this.tokenRefusal(request);
    if (refusal) return this.fail(response, 401, refusal);
    if (route === 'GET /api/v1/state') return this.json(response, 200, this.state);
    if (route === 'GET /api/v1/events') {
      response.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      this.streams.add(response);
      response.on('close', () => this.streams.delete(response));
      return this.sendEvent(response);
    }
    if (route === 'GET /api/v1/playlist') {
      const offset = Number(url.searchParams.get('offset') ?? 0);
      const limit = Number(url.searchParams.get('limit') ?? 200);
      this.playlistRequests.push({ offset, limit });
      const answer = () => this.json(response, 200, {
        count: this.entries.length,
        current: this.state.playlist?.current ?? -1,
        entries: this.entries.slice(offset, offset + limit),
      });
      const delay = this.titleCostMs * Math.max(0, Math.min(limit, this.entries.length - offset));
      const later = delay > 0 ? () => setTimeout(answer, delay) : answer;
      if (this.holdPlaylist && this.playlistRequests.length > 1) return this.heldPages.push(later);
      return later();
    }
    if (request.method === 'POST' || request.method === 'PUT') {
      this.commands.push({ route, body: body ? JSON.parse(body) : null });
      if (this.commandError) return this.fail(response, this.commandError.status, this.commandError.code);
      response.writeHead(204);
      return response.end();
    }
    return this.fail(response, 404, 'not-found');
  }
}

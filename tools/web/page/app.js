// The page of zentrel-web: draws the player's state as the event stream
// delivers it and sends each control's command to the API. Apart from the
// control a person is moving right now, what it shows is what the server
// last reported: a command's effect shows when its event arrives, so several
// open pages always agree.

const API = '/api/v1';
// Playlist pages as large as the server allows, so most playlists take one.
const PLAYLIST_PAGE = 1000;
// After the user moves a slider, events still carry the old value for a
// moment; keep the user's value on screen until the player has caught up.
const SLIDER_GRACE_MS = 1200;
// How often the position moves between events while playing.
const TICK_MS = 250;
// Waits between attempts when the event stream was refused rather than lost.
const RETRY_MIN_MS = 1000;
const RETRY_MAX_MS = 10000;
// How long a refused command's message stays.
const MESSAGE_MS = 5000;

const $ = (id) => document.getElementById(id);

const view = {
  main: $('main'),
  connection: $('connection'),
  message: $('message'),
  notRunning: $('not-running'),
  art: $('art'),
  artPlaceholder: $('art-placeholder'),
  title: $('track-title'),
  artist: $('track-artist'),
  album: $('track-album'),
  seek: $('seek'),
  positionText: $('position-text'),
  lengthText: $('length-text'),
  previous: $('previous'),
  playPause: $('play-pause'),
  playPauseIcon: $('play-pause-icon'),
  stop: $('stop'),
  next: $('next'),
  volume: $('volume'),
  shuffle: $('shuffle'),
  repeat: $('repeat'),
  rating: $('rating'),
  ratingInputs: [...document.querySelectorAll('#rating input')],
  playlist: $('playlist'),
  playlistCount: $('playlist-count'),
  playlistEmpty: $('playlist-empty'),
};

let state = null;
// Where the position was at a known moment, so it can move between events.
let clock = { position: 0, at: 0, playing: false, length: 0 };
let trackKey = null;
// Only the latest look-up of the picture may change it.
let artRequest = 0;
let shownPlaylist = { count: -1, entries: [] };
let playlistRequest = 0;
let events = null;
let retryMs = RETRY_MIN_MS;
// True while a finger or the mouse holds the position slider.
let seeking = false;
// The volume slider's last touch, and the request that carries its value.
let volumeTouchedAt = -Infinity;
let volumeSending = false;
let volumeWanted = null;
let messageTimer = 0;

// ---------------------------------------------------------------------------
// Formatting

// Returns seconds as m:ss, or h:mm:ss from an hour on.
function formatTime(seconds) {
  const whole = Math.max(0, Math.floor(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = String(whole % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

function hasLength(snapshot) {
  return Number.isFinite(snapshot?.length) && snapshot.length > 0;
}

// ---------------------------------------------------------------------------
// Talking to the API

// Sends one command; the state it causes arrives as an event. Returns true
// when the server accepted it.
async function send(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  try {
    const response = await fetch(API + path, options);
    if (response.ok) return true;
    showProblem(await errorMessage(response));
  } catch {
    showProblem('The server cannot be reached.');
  }
  return false;
}

// The message of an error answer, in words for the person holding the phone.
async function errorMessage(response) {
  let code = '';
  let message = `The server answered ${response.status}.`;
  try {
    const body = await response.json();
    code = body?.error?.code ?? '';
    if (body?.error?.message) message = body.error.message;
  } catch {
    // not JSON: keep the status line
  }
  switch (code) {
    case 'token-required':
    case 'bad-token':
      return 'This server needs its token: open the phone link that zentrel-web printed when it started.';
    case 'no-player':
      return 'Player not running.';
    case 'busy':
      return 'The server is busy; trying again.';
    default:
      return message;
  }
}

// Reads the whole playlist, page by page, unless a newer read has started.
async function loadPlaylist() {
  const request = ++playlistRequest;
  const entries = [];
  let count = 0;
  let current = -1;
  // A read that fails is tried again at the next event.
  const failed = () => {
    if (request === playlistRequest) shownPlaylist.count = -1;
  };
  try {
    do {
      const response = await fetch(`${API}/playlist?offset=${entries.length}&limit=${PLAYLIST_PAGE}`);
      if (!response.ok) {
        failed();
        return;
      }
      const page = await response.json();
      if (request !== playlistRequest) return;
      count = page.count;
      current = page.current;
      if (!Array.isArray(page.entries) || page.entries.length === 0) break;
      entries.push(...page.entries);
    } while (entries.length < count);
  } catch {
    failed();
    return;
  }
  if (request !== playlistRequest) return;
  shownPlaylist = { count, entries };
  drawPlaylist(state?.playlist?.current ?? current);
}

// ---------------------------------------------------------------------------
// The event stream

function connect() {
  events?.close();
  events = new EventSource(`${API}/events`);
  events.addEventListener('state', (event) => {
    retryMs = RETRY_MIN_MS;
    let next;
    try {
      next = JSON.parse(event.data);
    } catch {
      return;
    }
    apply(next);
  });
  events.addEventListener('open', () => {
    // After a restart of the program the playlist may be another one.
    shownPlaylist = { count: -1, entries: [] };
    showConnection('Live', false);
  });
  events.addEventListener('error', () => {
    if (events.readyState === EventSource.CLOSED) {
      // Refused (a status other than 200): EventSource gives up; find out
      // why, say so, and try again later.
      events.close();
      explainRefusal();
      setTimeout(connect, retryMs);
      retryMs = Math.min(retryMs * 2, RETRY_MAX_MS);
    } else {
      // Lost: EventSource reconnects by itself.
      showConnection('Connection lost; reconnecting…', true);
    }
  });
}

async function explainRefusal() {
  try {
    const response = await fetch(`${API}/state`);
    if (response.ok) {
      showConnection('Reconnecting…', true);
    } else {
      showConnection(await errorMessage(response), true);
    }
  } catch {
    showConnection('The server cannot be reached; trying again.', true);
  }
}

function showConnection(text, problem) {
  view.connection.textContent = text;
  view.connection.classList.toggle('problem', problem);
}

// A command that did not go through: said for a while, then gone.
function showProblem(text) {
  view.message.textContent = text;
  view.message.hidden = false;
  clearTimeout(messageTimer);
  messageTimer = setTimeout(() => { view.message.hidden = true; }, MESSAGE_MS);
}

// ---------------------------------------------------------------------------
// Drawing the state

function apply(next) {
  const previous = state;
  state = next;
  const running = next?.player?.running === true;
  view.main.dataset.player = running ? 'running' : 'stopped';
  view.notRunning.hidden = running;
  for (const control of [view.previous, view.playPause, view.stop, view.next, view.volume,
    view.shuffle, view.repeat, ...view.ratingInputs]) {
    control.disabled = !running;
  }
  showConnection('Live', false);
  if (!running) {
    drawStopped();
    return;
  }
  drawTrack(next);
  drawClock(next, previous);
  drawSettings(next);
  const count = next.playlist?.count ?? 0;
  if (count !== shownPlaylist.count) {
    shownPlaylist.count = count;
    loadPlaylist();
  } else {
    markCurrent(next.playlist?.current ?? -1);
  }
}

function drawStopped() {
  trackKey = null;
  clock = { position: 0, at: performance.now(), playing: false, length: 0 };
  view.title.textContent = 'Nothing playing';
  view.artist.textContent = '';
  view.album.textContent = '';
  document.title = 'Zentrel Remote';
  showArt(false);
  view.seek.disabled = true;
  view.seek.max = 0;
  view.seek.value = 0;
  view.positionText.textContent = formatTime(0);
  view.lengthText.textContent = '--:--';
  setPlaying(false);
  view.shuffle.setAttribute('aria-pressed', 'false');
  view.repeat.setAttribute('aria-pressed', 'false');
  drawRating(0);
  shownPlaylist = { count: -1, entries: [] };
  playlistRequest++;
  view.playlist.replaceChildren();
  view.playlistCount.textContent = '';
  view.playlistEmpty.hidden = true;
}

function drawTrack(next) {
  const track = next.track ?? {};
  const title = track.title || track.nowPlaying || 'Unknown title';
  view.title.textContent = title;
  view.artist.textContent = track.artist ?? '';
  view.album.textContent = [track.album, track.year].filter(Boolean).join(' · ');
  document.title = `${title} · Zentrel Remote`;

  // The picture is looked up again only when the track changed.
  const key = JSON.stringify([next.playlist?.current, track.nowPlaying, track.title, track.art]);
  if (key !== trackKey) {
    trackKey = key;
    showArt(track.art === true);
    view.art.alt = track.album ? `Cover of ${track.album}` : `Picture of ${title}`;
  }
}

// The picture's address carries its ETag, so tracks that share a picture
// (an album) share one address and the browser keeps it on screen, and a
// picture seen before is only revalidated (the server answers 304).
async function showArt(present) {
  const request = ++artRequest;
  if (!present) {
    hideArt();
    return;
  }
  let tag = null;
  try {
    const response = await fetch(`${API}/art`, { method: 'HEAD', cache: 'no-store' });
    if (request !== artRequest) return;
    if (!response.ok) {
      hideArt();
      return;
    }
    tag = response.headers.get('ETag');
  } catch {
    if (request === artRequest) hideArt();
    return;
  }
  const source = `${API}/art?picture=${encodeURIComponent(tag ?? String(Date.now()))}`;
  if (view.art.getAttribute('src') !== source || view.art.hidden) view.art.src = source;
}

function hideArt() {
  view.art.removeAttribute('src');
  view.art.hidden = true;
  view.artPlaceholder.hidden = false;
}

view.art.addEventListener('load', () => {
  view.art.hidden = false;
  view.artPlaceholder.hidden = true;
});
view.art.addEventListener('error', () => {
  view.art.hidden = true;
  view.artPlaceholder.hidden = false;
});

function drawClock(next, previous) {
  const now = performance.now();
  const playing = next.status === 'playing';
  const length = hasLength(next) ? next.length : 0;
  let position = next.position ?? 0;
  // Positions come in whole seconds: while the same track plays on, keep the
  // estimate if it lies within that second, so the bar never steps back.
  const sameTrack = previous?.player?.running && previous.playlist?.current === next.playlist?.current;
  if (playing && clock.playing && sameTrack) {
    const estimate = estimatedPosition(now);
    if (estimate >= position && estimate < position + 1) position = estimate;
  }
  clock = { position, at: now, playing, length };

  view.seek.disabled = length === 0;
  view.seek.max = length;
  const lengthText = next.track?.lengthText;
  view.lengthText.textContent = length > 0 ? formatTime(length) : (lengthText || '--:--');
  setPlaying(playing);
  drawPosition();
}

function estimatedPosition(now) {
  let position = clock.position;
  if (clock.playing) position += (now - clock.at) / 1000;
  if (clock.length > 0) position = Math.min(position, clock.length);
  return position;
}

function drawPosition() {
  if (seeking) return;
  const position = estimatedPosition(performance.now());
  view.seek.value = Math.floor(position);
  view.positionText.textContent = formatTime(position);
  view.seek.setAttribute('aria-valuetext',
    clock.length > 0 ? `${formatTime(position)} of ${formatTime(clock.length)}` : formatTime(position));
}

function setPlaying(playing) {
  view.playPause.setAttribute('aria-label', playing ? 'Pause' : 'Play');
  view.playPauseIcon.setAttribute('href', playing ? '#icon-pause' : '#icon-play');
}

function drawSettings(next) {
  const maxVolume = next.player.maxVolume ?? 255;
  view.volume.max = maxVolume;
  if (performance.now() - volumeTouchedAt > SLIDER_GRACE_MS && !volumeSending) {
    view.volume.value = next.volume ?? 0;
  }
  describeVolume();
  view.shuffle.setAttribute('aria-pressed', String(next.shuffle === true));
  view.repeat.setAttribute('aria-pressed', String(next.repeat === true));
  drawRating(next.rating ?? 0);
}

// Screen readers say the volume as a share of the scale, not as 0..255.
function describeVolume() {
  const share = Number(view.volume.value) / (Number(view.volume.max) || 1);
  view.volume.setAttribute('aria-valuetext', `${Math.round(share * 100)}%`);
}

function drawRating(rating) {
  for (const input of view.ratingInputs) {
    const value = Number(input.value);
    input.checked = value === rating;
    input.labels[0].classList.toggle('lit', value > 0 && value <= rating);
  }
}

function drawPlaylist(current) {
  const { count, entries } = shownPlaylist;
  view.playlistCount.textContent = count > 0 ? `(${count})` : '';
  view.playlistEmpty.hidden = count > 0;
  const items = document.createDocumentFragment();
  for (const entry of entries) {
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.index = entry.index;
    const number = document.createElement('span');
    number.className = 'number';
    number.textContent = entry.index + 1;
    const title = document.createElement('span');
    title.className = 'entry-title';
    title.textContent = entry.title || 'Untitled';
    button.append(number, title);
    item.append(button);
    items.append(item);
  }
  view.playlist.replaceChildren(items);
  markCurrent(current);
}

function markCurrent(current) {
  for (const button of view.playlist.querySelectorAll('button[aria-current]')) {
    if (Number(button.dataset.index) !== current) button.removeAttribute('aria-current');
  }
  const button = view.playlist.querySelector(`button[data-index="${current}"]`);
  button?.setAttribute('aria-current', 'true');
}

// ---------------------------------------------------------------------------
// Controls

view.previous.addEventListener('click', () => send('POST', '/previous'));
view.next.addEventListener('click', () => send('POST', '/next'));
view.stop.addEventListener('click', () => send('POST', '/stop'));
view.playPause.addEventListener('click', () => {
  send('POST', state?.status === 'playing' ? '/pause' : '/play');
});
view.shuffle.addEventListener('click', () => {
  send('PUT', '/shuffle', { on: view.shuffle.getAttribute('aria-pressed') !== 'true' });
});
view.repeat.addEventListener('click', () => {
  send('PUT', '/repeat', { on: view.repeat.getAttribute('aria-pressed') !== 'true' });
});
view.rating.addEventListener('change', (event) => {
  const rating = Number(event.target.value);
  drawRating(rating);
  send('PUT', '/rating', { rating });
});
view.playlist.addEventListener('click', (event) => {
  const button = event.target.closest('button[data-index]');
  if (button) send('POST', `/playlist/${button.dataset.index}/play`);
});

// Seeking: while a finger or the mouse holds the slider, events must not
// move it; the position is sent once, where it is let go.
view.seek.addEventListener('pointerdown', () => { seeking = true; });
view.seek.addEventListener('input', () => {
  view.positionText.textContent = formatTime(Number(view.seek.value));
});
view.seek.addEventListener('change', async () => {
  const seconds = Number(view.seek.value);
  seeking = false;
  clock = { ...clock, position: seconds, at: performance.now() };
  drawPosition();
  await send('PUT', '/position', { seconds });
});
// A tap that leaves the value as it was sends no change event.
for (const type of ['pointerup', 'pointercancel']) {
  view.seek.addEventListener(type, () => setTimeout(() => { seeking = false; }, 0));
}

// Volume: sent while the slider moves, one request at a time, always the
// latest value, so a fast drag neither floods the player nor lags behind.
async function sendVolume() {
  if (volumeSending) return;
  volumeSending = true;
  while (volumeWanted !== null) {
    const level = volumeWanted;
    volumeWanted = null;
    await send('PUT', '/volume', { level });
  }
  volumeSending = false;
  volumeTouchedAt = performance.now();
}
// Every move, by finger, mouse or key, is an input event; the change event
// at the end would only repeat the last.
view.volume.addEventListener('input', () => {
  volumeTouchedAt = performance.now();
  volumeWanted = Number(view.volume.value);
  describeVolume();
  sendVolume();
});

setInterval(drawPosition, TICK_MS);
connect();

// The page of zentrel-web: draws the player's state as the event stream
// delivers it and sends each control's command to the API. Apart from the
// control a person is moving right now, what it shows is what the server
// last reported: a command's effect shows when its event arrives, so several
// open pages always agree.

const API = '/api/v1';
// Playlist pages as large as the server allows, so most playlists take few;
// the titles in view come first, in a page of their own, so the list shows
// them while the rest of a long playlist is still coming.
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
// How long "Now following ..." stays after the page switched players.
const FOLLOWING_MS = 10000;
// Every playlist row has this height (app.css, .playlist li), so the list can
// draw only the rows in view and still scroll over all of them.
const ROW_PX = 44;
// Rows drawn beyond each edge of the view, so a fast fling shows no gap.
const OVERSCAN_ROWS = 8;
// Keyboard steps.
const SEEK_STEP_SECONDS = 5;
const VOLUME_STEP_SHARE = 0.05;
// A muted page remembers the level here, so a reload can still restore it.
const MUTED_LEVEL_KEY = 'zentrel-remote.muted-level';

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
  volumeText: $('volume-text'),
  mute: $('mute'),
  muteIcon: $('mute-icon'),
  locked: $('locked'),
  lockedReason: $('locked-reason'),
  notAnswering: $('not-answering'),
  following: $('following'),
  search: $('search'),
  jumpCurrent: $('jump-current'),
  scroller: $('playlist-scroller'),
  playlistNoMatch: $('playlist-no-match'),
  playlistLoading: $('playlist-loading'),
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
// The playlist as far as its pages have arrived: entries[at] is the entry at
// that position, or undefined while its page is still to come; loaded counts
// the ones that came. count is -1 while the length is not known.
let shownPlaylist = { count: -1, entries: [], loaded: 0 };
// Grows with every new playlist, so a page that arrives late for an older one
// is dropped.
let playlistRequest = 0;
let playlistLoading = false;
// The playlist as the search shows it: positions in shownPlaylist.entries,
// and each title in lower case once, so a keystroke only compares.
let shownRows = [];
let searching = false;
let searchKeys = [];
// The rows drawn now, by entry position: a redraw keeps the element of a row
// that stays, so the row that has the focus keeps it (a removed element takes
// the focus with it).
const drawnRows = new Map();
// The entry whose row is the list's one tab stop; the arrow keys move it.
let focusEntry = -1;
let currentIndex = -1;
// Whether the list keeps the current entry in view; false once the person
// scrolled it, true again on "Jump to current".
let followCurrent = true;
// The scroll position the page itself last set, to tell it from a person's.
let scrollSetTo = null;
let drawRowsFrame = 0;
let drawPlaylistFrame = 0;
// The player last followed, across stops, to say so when it is another one.
let followedPid = null;
let followingTimer = 0;
// True while the server refuses this browser for want of the token.
let locked = false;
let events = null;
let retryMs = RETRY_MIN_MS;
// True while a finger or the mouse holds the position slider.
let seeking = false;
// The volume slider's last touch, and the request that carries its value.
let volumeTouchedAt = -Infinity;
let volumeSending = false;
let volumeWanted = null;
let messageTimer = 0;
// The server takes a phone link by sending the page on to /; a page that
// still has the token in its address was opened with a link it refused.
const refusedLink = new URLSearchParams(location.search).has('token');
if (refusedLink) history.replaceState(null, '', '/');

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
    if (response.status === 401) {
      await refusedForToken(response);
      return false;
    }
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
      if (refusedLink) {
        return 'This phone link is not the server\'s: the token changed since it was made. Open the current phone link.';
      }
      return code === 'bad-token'
        ? 'The token this browser has is no longer the server\'s: open the phone link again.'
        : 'This address needs the token that only the phone link carries.';
    case 'no-player':
      return 'Player not running.';
    case 'busy':
      return 'The server is busy; trying again.';
    case 'player-not-answering':
      return 'The player is not answering: that command was not carried out. Try again when it answers.';
    default:
      return message;
  }
}

// Starts on a playlist of that length (-1: not known), with no title yet.
function resetPlaylist(count) {
  playlistRequest++;
  shownPlaylist = { count, entries: new Array(Math.max(0, count)), loaded: 0 };
  searchKeys = new Array(Math.max(0, count));
}

// Reads the playlist's titles page by page, each page drawn as it arrives:
// first the rows in view (on opening, those around the current entry), then
// the rest in order. One read at a time; a new playlist (another length)
// drops what an older read brings. A page that fails ends the read, and the
// next event starts it again where it stopped.
async function loadPlaylist() {
  if (playlistLoading) return;
  playlistLoading = true;
  try {
    for (;;) {
      const request = playlistRequest;
      const wanted = nextPlaylistPage();
      if (!wanted) return;
      let page;
      try {
        const response = await fetch(`${API}/playlist?offset=${wanted.offset}&limit=${wanted.limit}`);
        if (!response.ok) return;
        page = await response.json();
      } catch {
        return;
      }
      if (request !== playlistRequest) continue;
      if (!storePlaylistPage(page)) return;
    }
  } finally {
    playlistLoading = false;
  }
}

// The next titles to ask for: those missing in view (without a search, rows
// are positions), else the first run of missing ones; null when all came.
function nextPlaylistPage() {
  const { count, entries, loaded } = shownPlaylist;
  if (count <= 0 || loaded >= count) return null;
  let from = 0;
  let limit = PLAYLIST_PAGE;
  if (!searching) {
    const [first, last] = rowsToDraw();
    const missing = firstMissing(first, last);
    if (missing >= 0) {
      from = missing;
      limit = last - missing;
    }
  }
  const offset = firstMissing(from, count);
  let end = offset;
  while (end < count && end - offset < limit && entries[end] === undefined) end++;
  return { offset, limit: end - offset };
}

function firstMissing(from, to) {
  const { entries } = shownPlaylist;
  for (let at = from; at < to; at++) {
    if (entries[at] === undefined) return at;
  }
  return -1;
}

// Keeps a page's entries and draws them; false when it brought none (the
// read stops, and starts again at the next event).
function storePlaylistPage(page) {
  if (!Array.isArray(page?.entries)) return false;
  if (Number.isInteger(page.count) && page.count !== shownPlaylist.count) {
    // The playlist changed length since this read began: a read of the new one.
    resetPlaylist(page.count);
    drawPlaylist();
    return true;
  }
  const { count, entries } = shownPlaylist;
  let stored = 0;
  for (const entry of page.entries) {
    const at = entry?.index;
    if (!Number.isInteger(at) || at < 0 || at >= count || entries[at] !== undefined) continue;
    entries[at] = entry;
    searchKeys[at] = (entry.title || '').toLowerCase();
    stored++;
  }
  shownPlaylist.loaded += stored;
  // Drawn at the next frame, while the next page is already on its way.
  if (!drawPlaylistFrame) drawPlaylistFrame = requestAnimationFrame(drawPlaylist);
  return stored > 0;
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
    resetPlaylist(-1);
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
    } else if (response.status === 401) {
      if (await refusedForToken(response)) showConnection('Reconnecting…', true);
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

// Refused for want of the token. A tab on this computer that was opened
// while phones were off is let in again as the phone link would let it in:
// the pairing API answers this computer alone, with the links that carry
// the token. Anywhere else (or when that fails) the page locks. Returns
// true when it got in.
async function refusedForToken(response) {
  const reason = await errorMessage(response);
  if (await logInOnThisComputer()) return true;
  showLocked(reason);
  return false;
}

// Tried once until the page is let in again, so a token that does not work
// locks the page rather than looping.
let loginTried = false;
async function logInOnThisComputer() {
  if (loginTried) return false;
  loginTried = true;
  try {
    const pairing = await fetch('/api/v1/pairing', { cache: 'no-store' });
    if (!pairing.ok) return false;
    const links = (await pairing.json())?.phoneLinks;
    const token = Array.isArray(links) && links.length > 0 ? new URL(links[0]).searchParams.get('token') : null;
    if (!token) return false;
    // The server answers the link with the cookie and sends the page on to /.
    const login = await fetch(`/?token=${encodeURIComponent(token)}`, { cache: 'no-store' });
    return login.ok && !login.url.includes('token=');
  } catch {
    return false;
  }
}

// Without the token nothing on the page can work: rather than a line in the
// header, every control goes grey and one prompt says how to get in.
function showLocked(reason) {
  locked = true;
  view.lockedReason.textContent = reason;
  view.locked.hidden = false;
  view.main.inert = true;
  view.main.dataset.locked = 'true';
  showConnection('Needs the phone link', true);
}

function unlock() {
  if (!locked) return;
  locked = false;
  view.locked.hidden = true;
  view.main.inert = false;
  delete view.main.dataset.locked;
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
  loginTried = false;
  unlock();
  describeMediaSession(next);
  const running = next?.player?.running === true;
  const answering = running && next.player.responding !== false;
  view.main.dataset.player = !running ? 'stopped' : (answering ? 'running' : 'not-answering');
  view.notRunning.hidden = running;
  view.notAnswering.hidden = !running || answering;
  for (const control of [view.previous, view.playPause, view.stop, view.next, view.volume,
    view.mute, view.shuffle, view.repeat, ...view.ratingInputs]) {
    control.disabled = !running;
  }
  showConnection('Live', false);
  if (!running) {
    drawStopped();
    return;
  }
  noticeFollowed(next.player);
  drawTrack(next);
  drawClock(next, previous);
  drawSettings(next);
  const count = next.playlist?.count ?? 0;
  if (count !== shownPlaylist.count) {
    resetPlaylist(count);
    currentIndex = next.playlist?.current ?? -1;
    drawPlaylist();
  } else {
    markCurrent(next.playlist?.current ?? -1);
  }
  loadPlaylist();
}

// The server follows whichever player runs: when that is another process
// than before, say so, so a person does not take its track for the old one's.
function noticeFollowed(player) {
  const pid = player.pid;
  if (followedPid !== null && pid !== followedPid) {
    const file = String(player.executable || player.name || 'the player').split(/[\\/]/).pop();
    view.following.textContent = `Now following ${file} (process ${pid})`;
    view.following.hidden = false;
    clearTimeout(followingTimer);
    followingTimer = setTimeout(() => { view.following.hidden = true; }, FOLLOWING_MS);
  }
  followedPid = pid;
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
  resetPlaylist(-1);
  currentIndex = -1;
  drawPlaylist();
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
  const playing = isPlaying(next);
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

// The server's three-way play state where it gives one, else its status.
function isPlaying(snapshot) {
  return snapshot.playback !== undefined ? snapshot.playback === 'playing' : snapshot.status === 'playing';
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

// The volume as a share of the scale, not as 0..255, on screen and for
// screen readers alike.
function describeVolume() {
  const level = Number(view.volume.value);
  const percent = `${Math.round((level / (Number(view.volume.max) || 1)) * 100)}%`;
  view.volume.setAttribute('aria-valuetext', percent);
  view.volumeText.textContent = percent;
  const muted = level === 0;
  view.mute.setAttribute('aria-pressed', String(muted));
  view.mute.setAttribute('aria-label', muted ? 'Unmute' : 'Mute');
  view.muteIcon.setAttribute('href', muted ? '#icon-muted' : '#icon-volume');
}

function drawRating(rating) {
  for (const input of view.ratingInputs) {
    const value = Number(input.value);
    input.checked = value === rating;
    input.labels[0].classList.toggle('lit', value > 0 && value <= rating);
  }
}

// The playlist is drawn as a window over all its rows: only those in view
// (and a few around) exist as elements, placed where they would be in the
// full list, so 10,000 entries cost what 30 do. Rows whose titles have not
// arrived yet are drawn too, so the list is as long as the playlist from the
// start; a search looks only through the titles that have arrived.
function drawPlaylist() {
  cancelAnimationFrame(drawPlaylistFrame);
  drawPlaylistFrame = 0;
  const { count, loaded } = shownPlaylist;
  const query = view.search.value.trim().toLowerCase();
  searching = query !== '';
  if (!searching) {
    if (shownRows.length !== Math.max(0, count) || shownRows[0] !== 0) {
      shownRows = Array.from({ length: Math.max(0, count) }, (unused, at) => at);
    }
  } else {
    shownRows = [];
    for (let at = 0; at < searchKeys.length; at++) {
      if (searchKeys[at]?.includes(query)) shownRows.push(at);
    }
  }
  const loading = count > 0 && loaded < count;
  view.playlistCount.textContent = count > 0
    ? (!searching ? `(${count})` : `(${shownRows.length} of ${count})`) : '';
  view.playlistEmpty.hidden = count !== 0;
  view.playlistNoMatch.hidden = !(count > 0 && !loading && searching && shownRows.length === 0);
  drawLoading(loading);
  view.playlist.style.height = `${shownRows.length * ROW_PX}px`;
  view.jumpCurrent.disabled = currentIndex < 0 || currentIndex >= count;
  drawRows();
  if (followCurrent) scrollToCurrent();
}

const numberText = new Intl.NumberFormat('en');

// How far the titles have come; with a search, that it looked only through
// those, so that no match yet is not taken for none at all.
function drawLoading(loading) {
  view.playlistLoading.hidden = !loading;
  if (!loading) return;
  const { count, loaded } = shownPlaylist;
  const progress = `${numberText.format(loaded)} of ${numberText.format(count)} titles`;
  if (!searching) {
    view.playlistLoading.textContent = `Loading titles: ${progress}`;
  } else if (shownRows.length === 0) {
    view.playlistLoading.textContent = `No match in the first ${progress}; more are coming.`;
  } else {
    view.playlistLoading.textContent = `Searched ${progress}; more are coming.`;
  }
}

// The rows to draw, [first, last): those in view and a few around.
function rowsToDraw() {
  const top = view.scroller.scrollTop;
  const height = view.scroller.clientHeight || ROW_PX * 10;
  return [Math.max(0, Math.floor(top / ROW_PX) - OVERSCAN_ROWS),
    Math.min(shownRows.length, Math.ceil((top + height) / ROW_PX) + OVERSCAN_ROWS)];
}

// The row that shows the entry at that position, or -1.
function rowOf(at) {
  if (!searching) return at >= 0 && at < shownRows.length ? at : -1;
  let low = 0;
  let high = shownRows.length - 1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (shownRows[middle] === at) return middle;
    if (shownRows[middle] < at) low = middle + 1;
    else high = middle - 1;
  }
  return -1;
}

// The entry whose row takes the Tab key: the one last focused while it is
// shown, else the current entry, else the first row wholly in view.
function tabStopEntry() {
  if (rowOf(focusEntry) >= 0) return focusEntry;
  if (rowOf(currentIndex) >= 0) return currentIndex;
  if (shownRows.length === 0) return -1;
  const row = Math.min(shownRows.length - 1, Math.ceil(view.scroller.scrollTop / ROW_PX));
  return shownRows[row];
}

// Draws the rows in view and the tab stop's row wherever it is (so Tab always
// finds the list), keeping the elements of rows that were drawn already.
function drawRows() {
  drawRowsFrame = 0;
  const [first, last] = rowsToDraw();
  const wanted = new Map();
  for (let row = first; row < last; row++) wanted.set(shownRows[row], row);
  const tabStop = tabStopEntry();
  if (tabStop >= 0 && !wanted.has(tabStop)) wanted.set(tabStop, rowOf(tabStop));
  for (const [at, item] of drawnRows) {
    if (!wanted.has(at)) {
      item.remove();
      drawnRows.delete(at);
    }
  }
  // In the document's order, which is the list's: a new row goes before the
  // next drawn one; a row that stays is not moved.
  const positions = [...wanted.keys()].sort((a, b) => a - b);
  let next = null;
  for (let i = positions.length - 1; i >= 0; i--) {
    const at = positions[i];
    let item = drawnRows.get(at);
    if (!item) {
      item = newRow();
      view.playlist.insertBefore(item, next);
      drawnRows.set(at, item);
    }
    fillRow(item, at, wanted.get(at), at === tabStop);
    next = item;
  }
}

function newRow() {
  const item = document.createElement('li');
  const button = document.createElement('button');
  button.type = 'button';
  const number = document.createElement('span');
  number.className = 'number';
  const title = document.createElement('span');
  title.className = 'entry-title';
  button.append(number, title);
  item.append(button);
  return item;
}

function fillRow(item, at, row, tabStop) {
  const entry = shownPlaylist.entries[at];
  item.style.transform = `translateY(${row * ROW_PX}px)`;
  item.setAttribute('aria-setsize', String(shownRows.length));
  item.setAttribute('aria-posinset', String(row + 1));
  const button = item.firstChild;
  button.dataset.index = at;
  button.tabIndex = tabStop ? 0 : -1;
  button.classList.toggle('pending', entry === undefined);
  if (at === currentIndex) button.setAttribute('aria-current', 'true');
  else button.removeAttribute('aria-current');
  const [number, title] = button.children;
  number.textContent = at + 1;
  title.textContent = entry === undefined ? 'Loading title…' : (entry.title || 'Untitled');
}

function markCurrent(current) {
  if (current === currentIndex) return;
  currentIndex = current;
  view.jumpCurrent.disabled = current < 0 || current >= shownPlaylist.count;
  drawRows();
  if (followCurrent) scrollToCurrent();
}

// Brings the current entry to the middle of the list's view (the list alone
// scrolls, never the page around it). A search that hides it is cleared.
function scrollToCurrent() {
  if (currentIndex < 0 || currentIndex >= shownPlaylist.count) return false;
  let row = rowOf(currentIndex);
  if (row < 0) {
    view.search.value = '';
    drawPlaylist();
    row = rowOf(currentIndex);
  }
  const target = Math.max(0, row * ROW_PX - (view.scroller.clientHeight - ROW_PX) / 2);
  const reachable = Math.min(target, Math.max(0, view.scroller.scrollHeight - view.scroller.clientHeight));
  scrollListTo(reachable);
  drawRows();
  return true;
}

// Scrolls the list as the page, not the person, did it. A position it already
// has sends no scroll event, so nothing is marked then.
function scrollListTo(top) {
  if (Math.abs(view.scroller.scrollTop - top) < 1) return;
  scrollSetTo = top;
  view.scroller.scrollTop = top;
}

view.scroller.addEventListener('scroll', () => {
  if (scrollSetTo !== null && Math.abs(view.scroller.scrollTop - scrollSetTo) < 2) {
    scrollSetTo = null;
  } else {
    followCurrent = false;
    scrollSetTo = null;
  }
  if (!drawRowsFrame) drawRowsFrame = requestAnimationFrame(drawRows);
}, { passive: true });

view.search.addEventListener('input', () => {
  scrollListTo(0);
  followCurrent = view.search.value.trim() === '' && followCurrent;
  drawPlaylist();
});

view.jumpCurrent.addEventListener('click', () => {
  followCurrent = true;
  scrollToCurrent();
});

// The list is one stop for Tab, as a listbox is: the arrows, Page Up/Down,
// Home and End move the focus from row to row (drawing rows as it goes),
// Enter or Space plays the focused entry.
function rowsPerView() {
  return Math.max(1, Math.floor(view.scroller.clientHeight / ROW_PX) - 1);
}

const LIST_KEYS = {
  ArrowDown: (row) => row + 1,
  ArrowUp: (row) => row - 1,
  PageDown: (row) => row + rowsPerView(),
  PageUp: (row) => row - rowsPerView(),
  Home: () => 0,
  End: () => shownRows.length - 1,
};

view.playlist.addEventListener('keydown', (event) => {
  const move = LIST_KEYS[event.key];
  const button = event.target.closest('button[data-index]');
  if (!move || !button || event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
  const row = rowOf(Number(button.dataset.index));
  if (row < 0) return;
  event.preventDefault();
  focusRow(Math.max(0, Math.min(shownRows.length - 1, move(row))));
});

view.playlist.addEventListener('focusin', (event) => {
  const button = event.target.closest('button[data-index]');
  if (button) focusEntry = Number(button.dataset.index);
});

// Focuses a row, scrolling the list just enough to show it; the person moved
// through the list, so it no longer follows the current entry.
function focusRow(row) {
  focusEntry = shownRows[row];
  followCurrent = false;
  const top = row * ROW_PX;
  const height = view.scroller.clientHeight;
  if (top < view.scroller.scrollTop) view.scroller.scrollTop = top;
  else if (top + ROW_PX > view.scroller.scrollTop + height) view.scroller.scrollTop = top + ROW_PX - height;
  drawRows();
  drawnRows.get(focusEntry)?.firstChild.focus({ preventScroll: true });
}

// ---------------------------------------------------------------------------
// Controls

view.previous.addEventListener('click', () => send('POST', '/previous'));
view.next.addEventListener('click', () => send('POST', '/next'));
view.stop.addEventListener('click', () => send('POST', '/stop'));
function playOrPause() {
  send('POST', state && isPlaying(state) ? '/pause' : '/play');
}
view.playPause.addEventListener('click', playOrPause);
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

// Mute keeps the level it silenced, so Unmute brings back that one.
function toggleMute() {
  const level = Number(view.volume.value);
  if (level > 0) {
    localStorage.setItem(MUTED_LEVEL_KEY, String(level));
    setVolume(0);
  } else {
    const kept = Number(localStorage.getItem(MUTED_LEVEL_KEY));
    const max = Number(view.volume.max);
    setVolume(kept > 0 && kept <= max ? kept : Math.round(max / 2));
  }
}
view.mute.addEventListener('click', toggleMute);

function setVolume(level) {
  const max = Number(view.volume.max);
  view.volume.value = Math.max(0, Math.min(max, Math.round(level)));
  volumeTouchedAt = performance.now();
  volumeWanted = Number(view.volume.value);
  describeVolume();
  sendVolume();
}

// ---------------------------------------------------------------------------
// Keyboard and media keys

// Space and the arrows keep their own meaning where the focus is on a control
// that uses them (a slider, a text field, a button reached by keyboard);
// anywhere else they drive the player. Letters never reach a text field.
function typingTarget(target) {
  return target instanceof HTMLInputElement && !['range', 'radio', 'checkbox'].includes(target.type)
    || target instanceof HTMLTextAreaElement || target?.isContentEditable;
}

function keyOwnedByTarget(target, key) {
  if (typingTarget(target)) return true;
  if (target instanceof HTMLInputElement) return true;  // range and radio use Space and arrows
  // Chromium lets the keyboard focus a scrolling list; there the arrows scroll it.
  if (target === view.scroller) return true;
  if (key === ' ' && target instanceof HTMLButtonElement) return target.matches(':focus-visible');
  return false;
}

const SHORTCUTS = {
  ' ': () => playOrPause(),
  ArrowLeft: () => send('PUT', '/position', { delta: -SEEK_STEP_SECONDS }),
  ArrowRight: () => send('PUT', '/position', { delta: SEEK_STEP_SECONDS }),
  ArrowUp: () => stepVolume(1),
  ArrowDown: () => stepVolume(-1),
  n: () => send('POST', '/next'),
  p: () => send('POST', '/previous'),
  m: () => toggleMute(),
};

function stepVolume(direction) {
  const max = Number(view.volume.max);
  setVolume(Number(view.volume.value) + direction * Math.max(1, Math.round(max * VOLUME_STEP_SHARE)));
}

document.addEventListener('keydown', (event) => {
  if (event.ctrlKey || event.altKey || event.metaKey || event.defaultPrevented) return;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  const action = SHORTCUTS[key];
  if (!action || locked || state?.player?.running !== true) return;
  const owned = key === ' ' || key.startsWith('Arrow')
    ? keyOwnedByTarget(event.target, key) : typingTarget(event.target);
  if (owned) return;
  event.preventDefault();
  action();
});

// Media keys and the system's media controls, where the browser hands them
// to the page.
function setUpMediaSession() {
  if (!('mediaSession' in navigator)) return;
  const handlers = {
    play: () => send('POST', '/play'),
    pause: () => send('POST', '/pause'),
    stop: () => send('POST', '/stop'),
    previoustrack: () => send('POST', '/previous'),
    nexttrack: () => send('POST', '/next'),
    seekbackward: () => send('PUT', '/position', { delta: -SEEK_STEP_SECONDS }),
    seekforward: () => send('PUT', '/position', { delta: SEEK_STEP_SECONDS }),
  };
  for (const [action, handler] of Object.entries(handlers)) {
    try {
      navigator.mediaSession.setActionHandler(action, handler);
    } catch {
      // this browser does not offer that action
    }
  }
}

function describeMediaSession(next) {
  if (!('mediaSession' in navigator)) return;
  const running = next?.player?.running === true;
  navigator.mediaSession.playbackState = !running ? 'none' : (isPlaying(next) ? 'playing' : 'paused');
  if (running && 'MediaMetadata' in window) {
    const track = next.track ?? {};
    navigator.mediaSession.metadata = new MediaMetadata({
      title: track.title || track.nowPlaying || '',
      artist: track.artist || '',
      album: track.album || '',
    });
  }
}

// The page's files keep working for a moment without the network; only
// where the browser allows service workers (HTTPS, or this computer itself).
if ('serviceWorker' in navigator) {
  navigator.serviceWorker.register('/sw.js').catch(() => {
    // not offered here (a plain-HTTP LAN address): the page works without it
  });
}

setUpMediaSession();
setInterval(drawPosition, TICK_MS);
connect();

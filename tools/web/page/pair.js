// The pairing page, for the computer that runs the player: the phone link as
// a QR code (drawn with the bundled qrcode-generator, the global `qrcode`),
// as text to copy, and the addresses it can be reached at; and, while phones
// are off, the switch that turns them on. The code's library is several times
// the rest of the page: it is fetched beside the pairing details, never in
// the way of the page's first drawing, and the code is drawn once it is in.

const PAIRING = '/api/v1/pairing';

const $ = (id) => document.getElementById(id);
const view = {
  status: $('status'),
  phonesOff: $('phones-off'),
  phonesOn: $('phones-on'),
  link: $('link'),
  qr: $('qr'),
  phoneLink: $('phone-link'),
  copy: $('copy'),
  addresses: $('addresses'),
  noAddresses: $('no-addresses'),
  message: $('message'),
};

const SVG = 'http://www.w3.org/2000/svg';
// Quiet zone around the code, in modules; readers need four.
const QUIET_MODULES = 4;

// Resolves when the library has run; loaded once, by the first caller.
let qrLibrary = null;
function loadQrLibrary() {
  qrLibrary ??= new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = '/qrcode.js';
    script.async = true;
    script.addEventListener('load', resolve);
    script.addEventListener('error', () => {
      qrLibrary = null;
      reject(new Error('qrcode.js did not load'));
    });
    document.head.append(script);
  });
  return qrLibrary;
}

// The code of the link the page shows; a later draw supersedes it.
let drawnLink = null;
async function showCode(text) {
  drawnLink = text;
  view.qr.replaceChildren();
  try {
    await loadQrLibrary();
  } catch {
    if (drawnLink !== text) return;
    // Tried again at the next draw.
    drawnLink = null;
    view.status.textContent = 'The QR code cannot be drawn: open or copy the link below.';
    return;
  }
  if (drawnLink === text) drawCode(text);
}

function say(text) {
  view.message.textContent = text;
  view.message.hidden = !text;
}

// The whole code as one path of unit squares, in an SVG the page's CSS sizes;
// built as elements, since the page's policy allows no inline markup styles.
function drawCode(text) {
  // Type 0: the smallest version that holds the link; level M survives a
  // smudged or glossy screen.
  const code = qrcode(0, 'M');
  code.addData(text, 'Byte');
  code.make();
  const modules = code.getModuleCount();
  const size = modules + 2 * QUIET_MODULES;
  let d = '';
  for (let row = 0; row < modules; row++) {
    for (let column = 0; column < modules; column++) {
      if (code.isDark(row, column)) d += `M${column + QUIET_MODULES} ${row + QUIET_MODULES}h1v1h-1z`;
    }
  }
  const background = document.createElementNS(SVG, 'rect');
  background.setAttribute('width', String(size));
  background.setAttribute('height', String(size));
  background.setAttribute('class', 'qr-light');
  const dark = document.createElementNS(SVG, 'path');
  dark.setAttribute('d', d);
  dark.setAttribute('class', 'qr-dark');
  view.qr.setAttribute('viewBox', `0 0 ${size} ${size}`);
  view.qr.setAttribute('shape-rendering', 'crispEdges');
  view.qr.replaceChildren(background, dark);
}

function draw(pairing) {
  const links = Array.isArray(pairing.phoneLinks) ? pairing.phoneLinks : [];
  const addresses = Array.isArray(pairing.addresses) ? pairing.addresses : [];
  view.phonesOff.hidden = pairing.phonesOn === true;
  view.phonesOn.hidden = pairing.canSwitch !== true;
  view.phonesOn.disabled = false;
  view.link.hidden = !(pairing.phonesOn === true && links.length > 0);
  if (!view.link.hidden) {
    if (links[0] !== drawnLink) showCode(links[0]);
    view.phoneLink.value = links[0];
  }
  view.addresses.replaceChildren(...addresses.map((address) => {
    const item = document.createElement('li');
    item.textContent = address;
    return item;
  }));
  view.noAddresses.hidden = addresses.length > 0;
  if (pairing.message) {
    view.status.textContent = pairing.message;
  } else if (pairing.phonesOn !== true) {
    view.status.textContent = pairing.canSwitch === true
      ? 'Phones are off.'
      : 'Phones are off, and this program cannot switch them on: start it to listen on the network.';
  } else if (links.length === 0) {
    view.status.textContent = 'Phones are on, but there is no address a phone could reach.';
  } else {
    view.status.textContent = 'Ready to pair.';
  }
}

async function refresh() {
  try {
    const response = await fetch(PAIRING, { cache: 'no-store' });
    if (!response.ok) {
      view.status.textContent = `The pairing details cannot be read (the server answered ${response.status}).`;
      return;
    }
    draw(await response.json());
  } catch {
    view.status.textContent = 'The server cannot be reached.';
  }
}

view.phonesOn.addEventListener('click', async () => {
  view.phonesOn.disabled = true;
  say('');
  try {
    const response = await fetch(`${PAIRING}/phones`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ on: true }),
    });
    if (!response.ok) {
      let text = `Phones could not be turned on (the server answered ${response.status}).`;
      try {
        text = (await response.json())?.error?.message || text;
      } catch {
        // not JSON: keep the status
      }
      say(text);
    }
  } catch {
    say('The server cannot be reached.');
  }
  await refresh();
});

view.copy.addEventListener('click', async () => {
  try {
    await navigator.clipboard.writeText(view.phoneLink.value);
    view.copy.textContent = 'Copied';
  } catch {
    // No clipboard access: leave the link selected for Ctrl+C.
    view.phoneLink.select();
    view.copy.textContent = 'Press Ctrl+C';
  }
  setTimeout(() => { view.copy.textContent = 'Copy'; }, 2000);
});

refresh();
loadQrLibrary().catch(() => {
  // said where the code would be drawn
});

// The page's service worker: when the network is gone for a moment (a phone
// between rooms, the computer waking), the page still opens from the copies
// kept here and then reconnects by itself. It keeps the page's own files
// only: the API is live data that a copy would show as if it were current,
// and the phone link (/?token=...) must always reach the server to set its
// cookie.

const CACHE = 'zentrel-page-1';
const PAGE_FILES = [
  '/', '/app.css', '/app.js', '/icon.svg', '/manifest.webmanifest',
  '/icon-192.png', '/icon-512.png', '/apple-touch-icon.png',
];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(PAGE_FILES))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name !== CACHE)
      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

// The network first, so a new version of the program shows its new page at
// once; the kept copy only when the network fails.
async function networkFirst(request, key) {
  const cache = await caches.open(CACHE);
  try {
    const response = await fetch(request);
    if (response.ok) await cache.put(key, response.clone());
    return response;
  } catch (error) {
    const kept = await cache.match(key);
    if (kept) return kept;
    throw error;
  }
}

self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== 'GET' || url.origin !== self.location.origin) return;
  if (url.search !== '' || !PAGE_FILES.includes(url.pathname)) return;
  event.respondWith(networkFirst(event.request, url.pathname));
});

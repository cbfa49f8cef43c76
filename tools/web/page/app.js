// Placeholder until the page is written: shows the player's state.
const status = document.getElementById('status');
fetch('/api/v1/state').then((r) => r.json()).then((s) => {
  status.textContent = s.player.running ? (s.track.nowPlaying || '') : 'Player not running';
});

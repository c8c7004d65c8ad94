"use strict";
// Placeholder: lists each call as it comes.
window.varnelBoard = { shown: [], played: [], connected: false };
const events = new EventSource("/events" + location.search);
events.addEventListener("ready", () => { window.varnelBoard.connected = true; });
events.addEventListener("call", (e) => {
  const call = JSON.parse(e.data);
  if (window.varnelBoard.shown.includes(call.id)) return;
  window.varnelBoard.shown.push(call.id);
  const line = document.createElement("p");
  line.textContent = [call.time, call.point, call.number ?? "", call.name ?? ""].join(" ");
  document.getElementById("board").prepend(line);
});

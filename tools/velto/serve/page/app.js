// The page of `velto serve`: asks the service for speech and plays it as it
// arrives (MP3 through Media Source where the browser has it, else whole).
"use strict";

const $ = (id) => document.getElementById(id);
const player = $("player");
const status = (text) => { $("status").textContent = text; };
let lastUrl = null;

function headers() {
  const h = { "Content-Type": "application/json" };
  const token = $("token").value.trim();
  if (token) h.Authorization = "Bearer " + token;
  return h;
}

async function loadVoices() {
  const response = await fetch("/v1/voices", { headers: headers() });
  if (!response.ok) {
    status("voices: " + (await errorText(response)));
    return;
  }
  const { voices } = await response.json();
  $("voice").replaceChildren(...voices.map((v) => new Option(`${v.name} (${v.languages.join(", ")})`, v.name)));
}

async function errorText(response) {
  try {
    return (await response.json()).error.message;
  } catch {
    return response.status + " " + response.statusText;
  }
}

function mediaType(format) {
  return { mp3: "audio/mpeg", opus: "audio/ogg; codecs=opus", flac: "audio/flac", wav: "audio/wav" }[format];
}

// Appends each part of the answer to a Media Source as it arrives.
function streamInto(reader, type, parts) {
  const source = new MediaSource();
  source.addEventListener("sourceopen", async () => {
    const buffer = source.addSourceBuffer(type);
    const appended = () => new Promise((resolve) => buffer.addEventListener("updateend", resolve, { once: true }));
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      parts.push(value);
      buffer.appendBuffer(value);
      await appended();
    }
    source.endOfStream();
  }, { once: true });
  return URL.createObjectURL(source);
}

async function readAll(reader, parts) {
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return;
    parts.push(value);
  }
}

async function speak() {
  const format = $("format").value;
  const body = { model: "velto", input: $("text").value, voice: $("voice").value, response_format: format,
                 speed: Number($("speed").value) };
  status("speaking…");
  $("speak").disabled = true;
  try {
    const response = await fetch("/v1/audio/speech", { method: "POST", headers: headers(), body: JSON.stringify(body) });
    if (!response.ok) {
      status(await errorText(response));
      return;
    }
    const type = mediaType(format);
    const reader = response.body.getReader();
    const parts = [];
    if (lastUrl) URL.revokeObjectURL(lastUrl);
    if (format === "mp3" && window.MediaSource && MediaSource.isTypeSupported(type)) {
      player.src = streamInto(reader, type, parts);
      player.play().catch(() => {});
      await new Promise((resolve) => player.addEventListener("ended", resolve, { once: true }));
    } else {
      await readAll(reader, parts);
    }
    lastUrl = URL.createObjectURL(new Blob(parts, { type }));
    if (player.src.startsWith("blob:") && player.ended) {
      status("done");
    } else {
      player.src = lastUrl;
      player.play().catch(() => {});
      status("playing");
    }
    const link = $("download");
    link.href = lastUrl;
    link.download = "velto." + format;
    link.hidden = false;
  } catch (e) {
    status("failed: " + e.message);
  } finally {
    $("speak").disabled = false;
  }
}

player.addEventListener("ended", () => status("done"));
$("speak").addEventListener("click", speak);
$("token").addEventListener("change", loadVoices);
loadVoices();

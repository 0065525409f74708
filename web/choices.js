// What to get from a source, beyond its height and container: the codec,
// HDR and frame rate of the video, the audio's language, subtitles from the
// source, SponsorBlock, chapters and a time range, and what goes into the
// file. The controls are built from the look at the address (probe.js):
// each is offered only where the source has a choice, and each starts at a
// plain default that gives the file the program saved before these choices
// existed. A choice left at its default is not sent at all.
//
// The playlist tabs look at a list, not at its videos, so they learn
// nothing of the formats: they offer the choices that make sense for every
// item, with the full set of values (the program falls back in words where
// an item lacks one).
//
// The tab's choices are kept in its settings (one key each, null for the
// default) and put back at the next start; a time range belongs to one
// video and is not kept.

// 2-3 letters, then subtags of "-" and 1-8 letters or digits, at most 35
// characters: what the program takes as a language code.
const LANGUAGE_CODE = /^[A-Za-z]{2,3}(-[A-Za-z0-9]{1,8})*$/;
const MAX_LANGUAGE_CODE = 35;
const MAX_TIME_RANGE_SECONDS = 1000000;

export const COMPATIBLE_WORDS = "AVC video and AAC audio: every player and editor opens it";

const CODEC_LABELS = { best: "Best available", compatible: "Most compatible", avc: "AVC (H.264)", vp9: "VP9", av1: "AV1" };
const SPONSORBLOCK_CATEGORIES = [
  ["sponsor", "Sponsor"], ["selfpromo", "Self-promotion"], ["interaction", "Interaction reminder"],
  ["intro", "Intro"], ["outro", "Outro"], ["preview", "Preview"], ["music_offtopic", "Off-topic music"],
  ["filler", "Filler"],
];
const SPONSORBLOCK_IDS = new Set(SPONSORBLOCK_CATEGORIES.map(([id]) => id));

// Each kept choice: its default, and whether a saved or sent value is one
// it can take (anything else is dropped, as the tab's fields drop values
// that do not fit them).
const KEPT = {
  video_codec: { fallback: "best", fits: (v) => Object.hasOwn(CODEC_LABELS, v) },
  hdr: { fallback: "allow", fits: (v) => v === "allow" || v === "avoid" },
  frame_rate: { fallback: null, fits: (v) => Number.isInteger(v) && v >= 1 && v <= 1000 },
  audio_language: { fallback: "original", fits: (v) => v === "original" || isLanguageCode(v) },
  subtitle_languages: { fallback: [], fits: (v) => Array.isArray(v) && v.length <= 100 && v.every(isLanguageCode) },
  subtitle_source: { fallback: "author", fits: (v) => ["author", "automatic", "both"].includes(v) },
  subtitle_mode: { fallback: "beside", fits: (v) => v === "beside" || v === "embed" },
  sponsorblock_remove: { fallback: [], fits: isCategoryList },
  sponsorblock_mark: { fallback: [], fits: isCategoryList },
  chapters: { fallback: "keep", fits: (v) => ["keep", "embed", "split"].includes(v) },
  embed_metadata: { fallback: false, fits: (v) => typeof v === "boolean" },
  embed_thumbnail: { fallback: false, fits: (v) => typeof v === "boolean" },
};
// Every key this module sends; a time range is sent, never kept.
export const CHOICE_KEYS = [...Object.keys(KEPT), "time_range"];

function isLanguageCode(value) {
  return typeof value === "string" && value.length <= MAX_LANGUAGE_CODE && LANGUAGE_CODE.test(value);
}

function isCategoryList(value) {
  return Array.isArray(value) && value.every((item) => SPONSORBLOCK_IDS.has(item)) && new Set(value).size === value.length;
}

function isDefault(key, value) {
  const fallback = KEPT[key].fallback;
  return Array.isArray(fallback) ? value.length === 0 : value === fallback;
}

// SponsorBlock knows YouTube's videos only.
export function isYouTubeAddress(address) {
  try {
    const host = new URL(address).hostname.toLowerCase();
    return host === "youtu.be" || host === "youtube.com" || host.endsWith(".youtube.com")
      || host === "youtube-nocookie.com" || host.endsWith(".youtube-nocookie.com");
  } catch {
    return false;
  }
}

// "1:30" -> 90, "1:02:05" -> 3725, "75" or "75.5" -> seconds; null for
// anything else.
export function secondsOf(text) {
  const parts = text.trim().split(":");
  if (parts.length > 3 || parts.some((part) => !/^\d+(\.\d+)?$/.test(part))) return null;
  if (parts.slice(0, -1).some((part) => part.includes("."))) return null;
  const numbers = parts.map(Number);
  if (numbers.slice(1).some((n) => n >= 60)) return null;
  return numbers.reduce((total, n) => total * 60 + n, 0);
}

const languageNames = (() => {
  try {
    return new Intl.DisplayNames(["en"], { type: "language" });
  } catch {
    return null;
  }
})();

// "Deutsch", else the browser's name for the code ("German"), else the code.
function languageLabel(code, name) {
  if (typeof name === "string" && name !== "") return name;
  try {
    const known = languageNames?.of(code);
    if (known && known !== code) return known;
  } catch {
    // Not a code the browser knows: the code itself is shown.
  }
  return code;
}

function element(tag, properties = {}, ...children) {
  const node = document.createElement(tag);
  Object.assign(node, properties);
  node.append(...children);
  return node;
}

function option(value, label) {
  return element("option", { value, textContent: label });
}

// What the look says the source has, read defensively: the page takes
// nothing from the answer for granted.
function offerOf(answer) {
  const list = (value) => (Array.isArray(value) ? value.filter((item) => item && typeof item === "object") : []);
  const formats = list(answer?.formats).filter((f) => Number.isInteger(f.height));
  const subtitles = answer?.subtitles && typeof answer.subtitles === "object" ? answer.subtitles : {};
  const codes = (items) => list(items).filter((s) => isLanguageCode(s.code));
  return {
    codecs: new Set(formats.map((f) => f.codec).filter((c) => typeof c === "string")),
    frameRates: [...new Set(formats.map((f) => f.frame_rate).filter((r) => typeof r === "number" && r > 0)
      .map((r) => Math.min(1000, Math.ceil(r))))].sort((a, b) => b - a),
    hdr: formats.some((f) => f.hdr === true),
    languages: list(answer?.audio_languages).filter((l) => isLanguageCode(l.code)),
    authorSubtitles: codes(subtitles.author),
    automaticSubtitles: codes(subtitles.automatic),
    chapters: list(answer?.chapters).filter((c) => typeof c.title === "string" && typeof c.start === "number"),
    duration: typeof answer?.duration === "number" ? answer.duration : null,
  };
}

export class Choices {
  #tabId;
  #box;
  #saveSetting;
  #video;                    // a video tab (codec, HDR, frame rate, embedded subtitles)
  #playlist;                 // a playlist tab: the full set of values, no look at the items
  #values = new Map();       // key -> the tab's choice, defaults left out
  #answer = null;            // the look's answer, or null while there is none
  #address = "";
  #offered = new Set();      // the keys whose controls are shown now
  #shown = new Map();        // key -> the value its select shows (the default where the source lacks the choice)
  #range = { from: "", to: "", chapters: [] };  // the time range's fields, as written
  #rangeAddress = "";        // the address the time range was written for
  #toggle;                   // a playlist tab's "More choices" button
  #open = null;              // whether the user opened a playlist tab's choices, null before
  #sponsorBlockOpen = null;  // the same for SponsorBlock's

  // `toggle` is the button that shows and hides a playlist tab's choices.
  constructor(tab, box, { saveSetting, toggle }) {
    this.#tabId = tab.id;
    this.#box = box;
    this.#saveSetting = saveSetting;
    this.#video = tab.id === "video" || tab.id === "video_playlist";
    this.#playlist = tab.id.endsWith("_playlist");
    this.#toggle = toggle;
    box.id = this.#id("box");
    if (this.#playlist) {
      toggle.setAttribute("aria-controls", box.id);
      toggle.addEventListener("click", () => {
        this.#open = toggle.getAttribute("aria-expanded") !== "true";
        this.#render();
        if (this.#open) this.#box.querySelector("select, input")?.focus();
      });
    }
    this.#render();
  }

  // The tab's settings, at the start.
  restore(saved) {
    this.#values.clear();
    for (const key of Object.keys(KEPT)) {
      if (key in saved) this.#take(key, saved[key]);
    }
    this.#render();
  }

  // "Download again": the earlier download's choices for `address` are
  // shown (and sent), not saved.
  showOptions(options, address) {
    this.restore(options);
    const range = options.time_range;
    this.#range = { from: "", to: "", chapters: [] };
    this.#rangeAddress = address;
    if (range && typeof range === "object") {
      if (Array.isArray(range.chapters)) this.#range.chapters = range.chapters.filter((t) => typeof t === "string");
      else if (typeof range.start === "number" && typeof range.end === "number") {
        this.#range.from = String(range.start);
        this.#range.to = String(range.end);
      }
    }
    this.#render();
  }

  // The look's answer for the address (null while there is none). A time
  // range is of one video: another address's answer empties it.
  show(answer, address) {
    this.#answer = answer && typeof answer === "object" && !answer.is_playlist ? answer : null;
    if (typeof address === "string") {
      this.#address = address;
      if (address !== this.#rangeAddress) this.#range = { from: "", to: "", chapters: [] };
      this.#rangeAddress = address;
    }
    this.#render();
  }

  // Whether the controls built from the look offer `key` now.
  offers(key) {
    return this.#offered.has(key);
  }

  // The address typed: SponsorBlock is offered for YouTube's alone.
  setAddress(address) {
    const wasYouTube = isYouTubeAddress(this.#address);
    this.#address = address;
    if (isYouTubeAddress(address) !== wasYouTube) this.#render();
  }

  // What a download sends: every choice away from its default. While the
  // look has an answer, only the choices it offers; before it comes, the
  // tab's kept choices as they are (the program falls back in words where
  // the source lacks one).
  options() {
    const options = {};
    const looked = this.#answer !== null || this.#playlist;
    for (const [key, kept] of this.#values) {
      if (looked && !this.#offered.has(key)) continue;
      // A select shows the default where the source lacks the kept choice.
      const value = looked && this.#shown.has(key) ? this.#shown.get(key) : kept;
      if (isDefault(key, value)) continue;
      if (key === "audio_language" && this.#answer && !this.#hasLanguage(value)) continue;
      options[key] = Array.isArray(value) ? [...value] : value;
    }
    if (options.subtitle_languages && this.#answer) {
      const has = new Set(this.#subtitleCodes());
      options.subtitle_languages = options.subtitle_languages.filter((code) => has.has(code));
      if (options.subtitle_languages.length === 0) delete options.subtitle_languages;
    }
    const range = this.#timeRange();
    if (range && typeof range === "object") options.time_range = range;
    return options;
  }

  // Words for a choice that cannot be sent as written, or null.
  problem() {
    const range = this.#timeRange();
    if (typeof range === "string") return range;
    const language = this.#box.querySelector("[data-choice=audio_language_text]");
    if (language && language.value.trim() !== "" && !isLanguageCode(language.value.trim())) {
      return `The audio language "${language.value.trim()}" is not a language code: write one such as en, de or pt-BR.`;
    }
    return null;
  }

  #take(key, value) {
    const spec = KEPT[key];
    if (value === null || value === undefined || !spec.fits(value) || isDefault(key, value)) {
      this.#values.delete(key);
    } else {
      this.#values.set(key, Array.isArray(value) ? [...value] : value);
    }
  }

  #choose(key, value) {
    this.#take(key, value);
    this.#saveSetting(key, this.#values.has(key) ? this.#values.get(key) : null);
  }

  #value(key) {
    return this.#values.has(key) ? this.#values.get(key) : KEPT[key].fallback;
  }

  #hasLanguage(code) {
    return offerOf(this.#answer).languages.some((language) => language.code === code);
  }

  #subtitleCodes() {
    const offer = offerOf(this.#answer);
    return [...new Set([...offer.authorSubtitles, ...offer.automaticSubtitles].map((s) => s.code))];
  }

  #id(key) {
    return `${this.#tabId}-choice-${key}`;
  }

  // Rebuilds every control from the look's answer and the tab's choices.
  #render() {
    this.#offered.clear();
    this.#shown.clear();
    if (!this.#playlist && this.#answer === null) {
      // Nothing is known of the source yet: nothing is offered.
      this.#box.replaceChildren();
      this.#box.hidden = true;
      return;
    }
    const offer = offerOf(this.#answer);
    const rows = [
      ...(this.#video ? [this.#frameRateRow(offer), this.#codecRow(offer), this.#hdrRow(offer)] : []),
      this.#audioRow(offer),
      this.#subtitlesRow(offer),
      this.#chaptersRow(offer),
      this.#timeRangeRow(offer),
      this.#embedRow(),
      this.#sponsorBlockRow(),
    ].filter(Boolean);
    this.#box.hidden = rows.length === 0;
    if (!this.#playlist) {
      this.#box.replaceChildren(...rows);
      return;
    }
    // The same for every item, and seldom changed: folded away behind the
    // tab's "More choices" button (which takes no room of the form's), and
    // open while a choice is away from its default.
    const open = this.#open ?? Object.keys(this.options()).length > 0;
    this.#toggle.hidden = false;
    this.#toggle.setAttribute("aria-expanded", String(open));
    this.#box.hidden = !open;
    this.#box.replaceChildren(...(open ? rows : []));
  }

  // A <details> whose content is in the page only while it is open (a
  // closed one's content would still be laid out for whoever measures it).
  #foldable(className, summary, open, onToggle, content) {
    const details = element("details", { className: `field wide ${className}` },
      element("summary", { textContent: summary }));
    details.open = open;
    if (open) details.append(...content());
    details.addEventListener("toggle", () => {
      if (details.open === open) return;
      // The controls are built anew: the focus stays on the summary.
      const focused = details.contains(document.activeElement);
      onToggle(details.open);
      if (focused) this.#box.querySelector(`.${className} > summary`)?.focus();
    });
    return details;
  }

  // A labelled select of `values` ([value, label] pairs) for `key`.
  #selectRow(key, label, values, { note = null } = {}) {
    this.#offered.add(key);
    const select = element("select", { id: this.#id(key) });
    select.dataset.choice = key;
    select.append(...values.map(([value, text]) => option(String(value), text)));
    const current = String(this.#value(key) ?? "");
    select.value = values.some(([value]) => String(value) === current) ? current : String(values[0][0]);
    const read = () => (key === "frame_rate" ? (select.value === "" ? null : Number(select.value)) : select.value);
    this.#shown.set(key, read());
    const row = element("div", { className: "field" }, element("label", { htmlFor: select.id, textContent: label }), select);
    if (note) {
      const words = element("span", { className: "choice-note", id: `${select.id}-note` });
      const showNote = () => {
        words.textContent = note(select.value) ?? "";
        words.hidden = words.textContent === "";
      };
      showNote();
      select.setAttribute("aria-describedby", words.id);
      select.addEventListener("change", showNote);
      row.append(words);
    }
    select.addEventListener("change", () => {
      this.#shown.set(key, read());
      this.#choose(key, read());
    });
    return row;
  }

  // Offered where the source's video comes at more than one frame rate.
  #frameRateRow(offer) {
    if (this.#playlist || offer.frameRates.length < 2) return null;
    return this.#selectRow("frame_rate", "Frame rate",
      [["", "Best available"], ...offer.frameRates.map((rate) => [rate, `Up to ${rate} fps`])]);
  }

  // Offered where the source has more than one codec (every codec on a
  // playlist tab); "Most compatible" where it has AVC.
  #codecRow(offer) {
    const families = this.#playlist ? new Set(["avc", "vp9", "av1"]) : offer.codecs;
    if (!this.#playlist && families.size < 2) return null;
    const values = [["best", CODEC_LABELS.best]];
    if (families.has("avc")) values.push(["compatible", CODEC_LABELS.compatible]);
    for (const family of ["avc", "vp9", "av1"]) if (families.has(family)) values.push([family, CODEC_LABELS[family]]);
    return this.#selectRow("video_codec", "Codec", values,
      { note: (value) => (value === "compatible" ? COMPATIBLE_WORDS : null) });
  }

  #hdrRow(offer) {
    if (!this.#playlist && !offer.hdr) return null;
    return this.#selectRow("hdr", "HDR", [["allow", "Allowed"], ["avoid", "Avoided"]]);
  }

  // The languages the source's audio comes in, "Original" first; a
  // playlist's items may each differ, so a code is written there.
  #audioRow(offer) {
    if (this.#playlist) return this.#audioCodeRow();
    if (offer.languages.length < 2) return null;
    const original = offer.languages.find((language) => language.original === true);
    const originalLabel = original ? `Original (${languageLabel(original.code, original.name)})` : "Original";
    return this.#selectRow("audio_language", "Audio", [
      ["original", originalLabel],
      ...offer.languages.map((language) => [language.code, `${languageLabel(language.code, language.name)} (${language.code})`]),
    ]);
  }

  #audioCodeRow() {
    this.#offered.add("audio_language");
    const input = element("input", {
      id: this.#id("audio_language"), type: "text", spellcheck: false, autocomplete: "off",
      placeholder: "Original", title: "Empty for the original track, or a language code such as en, de or pt-BR",
    });
    input.dataset.choice = "audio_language_text";
    const value = this.#value("audio_language");
    input.value = value === "original" ? "" : value;
    input.addEventListener("change", () => {
      const code = input.value.trim();
      if (code === "" || isLanguageCode(code)) this.#choose("audio_language", code === "" ? "original" : code);
    });
    return element("div", { className: "field" }, element("label", { htmlFor: input.id, textContent: "Audio language" }), input);
  }

  // The source's subtitle languages, several at once; whose (the author's
  // or the automatic ones) where it has automatic ones; and, for video,
  // written beside the file or embedded in it.
  #subtitlesRow(offer) {
    if (this.#playlist) return this.#video ? this.#selectRow("subtitle_mode", "Subtitles go", this.#modeValues()) : null;
    const automatic = new Set(offer.automaticSubtitles.map((s) => s.code));
    const author = new Map(offer.authorSubtitles.map((s) => [s.code, s.name]));
    // The author's first, then the automatic ones the author has not written.
    const names = new Map(author);
    for (const s of offer.automaticSubtitles) if (!names.has(s.code)) names.set(s.code, s.name);
    if (names.size === 0) return null;
    this.#offered.add("subtitle_languages");
    const chosen = new Set(this.#value("subtitle_languages"));
    const group = element("fieldset", { className: "field wide choice-list" },
      element("legend", { textContent: "Subtitles from this source" }));
    for (const [code, name] of names) {
      const box = element("input", { type: "checkbox", id: this.#id(`subtitle-${code}`), checked: chosen.has(code) });
      box.dataset.choice = "subtitle_languages";
      box.value = code;
      box.addEventListener("change", () => this.#chooseChecked("subtitle_languages", group));
      const whose = author.has(code) ? "" : " · automatic";
      group.append(element("span", { className: "choice-item" }, box,
        element("label", { htmlFor: box.id, textContent: `${languageLabel(code, name)} (${code})${whose}` })));
    }
    const rows = [group];
    if (automatic.size > 0) {
      rows.push(this.#selectRow("subtitle_source", "Subtitles by", [
        ["author", "The author"], ["automatic", "Automatic"], ["both", "The author, and automatic ones"],
      ]));
    }
    if (this.#video) rows.push(this.#selectRow("subtitle_mode", "Subtitles go", this.#modeValues()));
    return element("div", { className: "choice-rows" }, ...rows);
  }

  #modeValues() {
    return [["beside", "Beside the file"], ["embed", "In the file (embedded)"]];
  }

  #chooseChecked(key, group) {
    const checked = [...group.querySelectorAll(`input[data-choice=${key}]:checked`)].map((box) => box.value);
    this.#choose(key, checked);
  }

  #chaptersRow(offer) {
    if (!this.#playlist && offer.chapters.length === 0) return null;
    return this.#selectRow("chapters", "Chapters", [
      ["keep", "As the source has them"], ["embed", "Embedded in the file"], ["split", "One file per chapter"],
    ]);
  }

  // "From 1:30 to 4:05", or chosen chapters: offered for a single video
  // once the look has found it.
  #timeRangeRow(offer) {
    if (this.#playlist || this.#answer === null) return null;
    const field = (name, label) => {
      const input = element("input", {
        id: this.#id(`time-${name}`), type: "text", spellcheck: false, autocomplete: "off",
        placeholder: name === "from" ? "0:00" : "the end", value: this.#range[name],
        title: "A time such as 1:30 or 1:02:05, or seconds",
      });
      input.dataset.choice = `time_${name}`;
      input.addEventListener("input", () => { this.#range[name] = input.value; });
      return [element("label", { htmlFor: input.id, textContent: label }), input];
    };
    const rows = [element("fieldset", { className: "field time-range" },
      element("legend", { textContent: "Part of the video" }), ...field("from", "From"), ...field("to", "to"))];
    if (offer.chapters.length > 0) {
      const group = element("fieldset", { className: "field wide choice-list" },
        element("legend", { textContent: "Only these chapters" }));
      offer.chapters.forEach((chapter, index) => {
        const box = element("input", {
          type: "checkbox", id: this.#id(`chapter-${index}`), checked: this.#range.chapters.includes(chapter.title),
        });
        box.dataset.choice = "time_chapters";
        box.value = chapter.title;
        box.addEventListener("change", () => {
          this.#range.chapters = [...group.querySelectorAll("input:checked")].map((b) => b.value);
        });
        group.append(element("span", { className: "choice-item" }, box,
          element("label", { htmlFor: box.id, textContent: chapter.title })));
      });
      rows.push(group);
    }
    return element("div", { className: "choice-rows" }, ...rows);
  }

  // The time range as sent ({"start", "end"} or {"chapters"}), null for
  // the whole video, or words saying what is wrong with it.
  #timeRange() {
    if (this.#playlist || this.#answer === null) return null;
    if (this.#range.chapters.length > 0) return { chapters: [...this.#range.chapters] };
    const from = this.#range.from.trim();
    const to = this.#range.to.trim();
    if (from === "" && to === "") return null;
    const start = from === "" ? 0 : secondsOf(from);
    const duration = offerOf(this.#answer).duration;
    const end = to === "" ? duration : secondsOf(to);
    if (start === null) return `"${from}" is not a time: write it as 1:30, 1:02:05 or in seconds.`;
    if (to === "" && end === null) return "Give the time the range ends at: the length of this video is not known.";
    if (end === null) return `"${to}" is not a time: write it as 1:30, 1:02:05 or in seconds.`;
    if (end <= start) return "The time range must end after it starts.";
    if (end > MAX_TIME_RANGE_SECONDS || (duration !== null && start >= duration)) {
      return "The time range starts after the end of the video.";
    }
    return { start, end };
  }

  #embedRow() {
    const box = (key, label) => {
      this.#offered.add(key);
      const input = element("input", { type: "checkbox", id: this.#id(key), checked: this.#value(key) === true });
      input.dataset.choice = key;
      input.addEventListener("change", () => this.#choose(key, input.checked));
      return element("span", { className: "choice-item" }, input, element("label", { htmlFor: input.id, textContent: label }));
    };
    return element("fieldset", { className: "field wide choice-list" },
      element("legend", { textContent: "Into the file" }),
      box("embed_metadata", "The title and other details"),
      box("embed_thumbnail", "The thumbnail, where the format holds one"));
  }

  // Per category: kept, removed, or marked as a chapter. YouTube only.
  #sponsorBlockRow() {
    if (!isYouTubeAddress(this.#address)) return null;
    this.#offered.add("sponsorblock_remove");
    this.#offered.add("sponsorblock_mark");
    const remove = new Set(this.#value("sponsorblock_remove"));
    const mark = new Set(this.#value("sponsorblock_mark"));
    const open = this.#sponsorBlockOpen ?? remove.size + mark.size > 0;
    return this.#foldable("sponsorblock", "SponsorBlock: parts of the video others marked", open, (now) => {
      this.#sponsorBlockOpen = now;
      this.#render();
    }, () => {
      const grid = element("div", { className: "sponsorblock-grid" });
      const selects = [];
      for (const [id, label] of SPONSORBLOCK_CATEGORIES) {
        const select = element("select", { id: this.#id(`sponsorblock-${id}`) },
          option("keep", "Keep"), option("remove", "Remove"), option("mark", "Mark as a chapter"));
        select.dataset.choice = "sponsorblock";
        select.dataset.category = id;
        select.value = remove.has(id) ? "remove" : mark.has(id) ? "mark" : "keep";
        selects.push(select);
        select.addEventListener("change", () => {
          const of = (value) => selects.filter((s) => s.value === value).map((s) => s.dataset.category);
          this.#choose("sponsorblock_remove", of("remove"));
          this.#choose("sponsorblock_mark", of("mark"));
        });
        grid.append(element("label", { htmlFor: select.id, textContent: label }), select);
      }
      return [grid, element("p", { className: "choice-note", textContent: "Cutting and marking need ffmpeg." })];
    });
  }
}

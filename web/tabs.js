// The window's tabs, one for each kind of download. A tab's id is also its
// job id, the settings group its options are saved under and the kind the
// history records; the program spells the same ids in
// src/engine/jobs/tabs.hpp. Each tab names the program operation that
// starts it, whether that operation takes the job id first, which option
// rows of the panel template it shows (with "playlist_items", the list of a
// playlist's entries to choose from, and "choices", what to get from the
// source: choices.js), and whether yt-dlp looks at its
// address before the download (probe.js). An audio file has no picture to
// show subtitles on: the audio tabs say that they come as files beside it.
const AUDIO_SUBTITLES = "Subtitles, as files beside the audio";

export const TABS = [
  {
    id: "video", label: "Video", operation: "start_single_video_download", takesJobId: true, probed: true,
    options: ["resolution", "video_format", "subtitles", "choices", "file_name", "cookie_file"],
    placeholder: "Address of a video page",
  },
  {
    id: "audio", label: "Audio", operation: "start_single_audio_download", takesJobId: true, probed: true,
    options: ["audio_format", "audio_quality", "subtitles", "choices", "file_name", "cookie_file"],
    placeholder: "Address of a video or track page",
    subtitlesLabel: AUDIO_SUBTITLES,
  },
  {
    id: "video_playlist", label: "Video playlist", operation: "start_video_playlist_download",
    takesJobId: true, probed: true,
    options: ["playlist_items", "resolution", "video_format", "subtitles", "choices", "file_name", "cookie_file"],
    placeholder: "Address of a playlist or channel",
  },
  {
    id: "audio_playlist", label: "Audio playlist", operation: "start_audio_playlist_download",
    takesJobId: true, probed: true,
    options: ["playlist_items", "audio_format", "audio_quality", "subtitles", "choices", "file_name", "cookie_file"],
    placeholder: "Address of a playlist or album",
    subtitlesLabel: AUDIO_SUBTITLES,
  },
  {
    id: "image", label: "Images", operation: "start_image_download", takesJobId: false, probed: false,
    options: ["image_format", "cookie_file"],
    placeholder: "Address of an image, post or gallery",
  },
  {
    id: "profile", label: "Profile", operation: "start_profile_download", takesJobId: false, probed: false,
    options: ["auto_organize", "cookie_file"],
    placeholder: "Address of a profile, such as https://x.com/username",
  },
];

// The tab's label ("Video playlist"), or undefined for an id no tab has.
export function tabLabel(id) {
  return TABS.find((tab) => tab.id === id)?.label;
}

#pragma once
// The page's tabs by id: one tab for each kind of download. A tab's id is
// also its kind's name in the history, the settings group of its options and
// the job id its lines and records carry. The page spells them in
// web/tabs.js.

namespace tessary::engine::tabs {

inline constexpr char video[] = "video";
inline constexpr char audio[] = "audio";
inline constexpr char video_playlist[] = "video_playlist";
inline constexpr char audio_playlist[] = "audio_playlist";
inline constexpr char image[] = "image";
inline constexpr char profile[] = "profile";

}  // namespace tessary::engine::tabs

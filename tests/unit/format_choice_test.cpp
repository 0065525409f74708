// The format choices of a request: their values and refusals, the tool
// arguments each choice gives, and the words when a source could not meet
// one. The real tool's side is in integration/format_choice_real_tools_test.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/jobs/arguments.hpp"
#include "engine/jobs/download_request.hpp"
#include "engine/jobs/format_choice.hpp"
#include "engine/jobs/job_report.hpp"

using namespace tessary;
using engine::DownloadKind;

namespace {

const std::string ADDRESS = "https://example.org/v";
const std::string VIDEO_NAME = "/d/%(title)s%(height& - [|)s%(height|)s%(height&p]|)s.%(ext)s";

std::string refusal(DownloadKind kind, const std::string& options) {
    try {
        engine::read_request(kind, ADDRESS, Json::parse(options));
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(read)";
}

engine::Arguments arguments(DownloadKind kind, const std::string& options) {
    Json record = Json::parse(options);
    record["save_path"] = "/d";
    return engine::download_arguments(engine::read_request(kind, ADDRESS, record));
}

engine::Arguments video(const std::string& selector, std::vector<std::string> sort = {},
                        const std::string& container = "mp4") {
    engine::Arguments list = {"--format", selector, "-o", VIDEO_NAME, "--merge-output-format", container};
    if (container != "webm") list.insert(list.end(), {"--remux-video", container});
    list.insert(list.end(), sort.begin(), sort.end());
    list.push_back("--no-playlist");
    return list;
}

engine::Arguments audio(const std::string& selector) {
    return {"-f", selector, "-o", "/d/%(title)s.%(ext)s", "-x", "--audio-format", "mp3", "--audio-quality", "128K",
            "--no-playlist"};
}

}  // namespace

TEST(FormatChoice, BadValuesAreRefusedInWordsNamingTheField) {
    struct Case {
        const char* options;
        const char* words;
    };
    const Case cases[] = {
        {R"({"video_codec": "h265"})",
         R"(The video codec must be "best", "compatible", "avc", "vp9" or "av1"; got "h265".)"},
        {R"({"video_codec": "AVC"})", R"(The video codec must be "best", "compatible", "avc", "vp9" or "av1"; got "AVC".)"},
        {R"({"video_codec": 1})", R"(The video codec must be "best", "compatible", "avc", "vp9" or "av1"; got 1.)"},
        {R"({"hdr": true})", R"(The HDR choice must be "allow" or "avoid"; got true.)"},
        {R"({"hdr": ""})", R"(The HDR choice must be "allow" or "avoid"; got "".)"},
        {R"({"frame_rate": 0})", "The frame rate must be a whole number from 1 to 1000, the highest wanted; got 0."},
        {R"({"frame_rate": 1001})", "The frame rate must be a whole number from 1 to 1000, the highest wanted; got 1001."},
        {R"({"frame_rate": 29.97})", "The frame rate must be a whole number from 1 to 1000, the highest wanted; got 29.97."},
        {R"({"frame_rate": -30})", "The frame rate must be a whole number from 1 to 1000, the highest wanted; got -30."},
        {R"({"frame_rate": "30"})", R"(The frame rate must be a whole number from 1 to 1000, the highest wanted; got "30".)"},
        {R"({"frame_rate": 99999999999999999999})",
         "The frame rate must be a whole number from 1 to 1000, the highest wanted; got 1e+20."},
        {R"({"audio_language": "e"})",
         R"(The audio language must be "original" or a language code such as "en", "de" or "pt-BR"; got "e".)"},
        {R"({"audio_language": "engl"})",
         R"(The audio language must be "original" or a language code such as "en", "de" or "pt-BR"; got "engl".)"},
        {R"({"audio_language": "de]+ba[language=en"})",
         R"(The audio language must be "original" or a language code such as "en", "de" or "pt-BR"; got "de]+ba[language=en".)"},
        {R"({"audio_language": "pt-"})",
         R"(The audio language must be "original" or a language code such as "en", "de" or "pt-BR"; got "pt-".)"},
        {R"({"audio_language": "pt--BR"})",
         R"(The audio language must be "original" or a language code such as "en", "de" or "pt-BR"; got "pt--BR".)"},
        {R"({"audio_language": "de-abcdefghi"})",
         R"(The audio language must be "original" or a language code such as "en", "de" or "pt-BR"; got "de-abcdefghi".)"},
        {R"({"audio_language": "zh-a-b-c-d-e-f-g-h-i-j-k-l-m-n-o-p-q"})",
         R"(The audio language must be "original" or a language code such as "en", "de" or "pt-BR"; got "zh-a-b-c-d-e-f-g-h-i-j-k-l-m-n-o-p-q".)"},
        {R"({"audio_language": "dé"})",
         R"(The audio language must be "original" or a language code such as "en", "de" or "pt-BR"; got "dé".)"},
        {R"({"audio_language": ["en"]})",
         R"(The audio language must be "original" or a language code such as "en", "de" or "pt-BR"; got a list.)"},
    };
    for (const Case& c : cases) {
        // Every yt-dlp kind refuses them, the audio ones the video keys too:
        // a bad value is a fault of the sender whichever tab sent it.
        for (DownloadKind kind : {DownloadKind::video, DownloadKind::audio_playlist})
            EXPECT_EQ(refusal(kind, c.options), c.words) << c.options;
    }
}

TEST(FormatChoice, GoodValuesAreRead) {
    const engine::FormatChoice absent = engine::read_request(DownloadKind::video, ADDRESS, Json::object()).format;
    const engine::FormatChoice nulls =
        engine::read_request(DownloadKind::video, ADDRESS,
                             Json::parse(R"({"video_codec": null, "hdr": null, "frame_rate": null, "audio_language": null})"))
            .format;
    for (const engine::FormatChoice& choice : {absent, nulls}) {
        EXPECT_EQ(choice.codec, engine::VideoCodec::best);
        EXPECT_EQ(choice.hdr, engine::HdrChoice::allow);
        EXPECT_EQ(choice.frame_rate_limit, std::nullopt);
        EXPECT_EQ(choice.audio_language, "");
    }
    const engine::FormatChoice chosen =
        engine::read_request(DownloadKind::video, ADDRESS,
                             Json::parse(R"({"video_codec": "av1", "hdr": "avoid", "frame_rate": 1000,
                                             "audio_language": "zh-Hant"})"))
            .format;
    EXPECT_EQ(chosen.codec, engine::VideoCodec::av1);
    EXPECT_EQ(chosen.hdr, engine::HdrChoice::avoid);
    EXPECT_EQ(chosen.frame_rate_limit, 1000);
    EXPECT_EQ(chosen.audio_language, "zh-Hant");
    for (const char* code : {"en", "deu", "pt-BR", "zh-Hant", "sr-Latn-RS", "de-1996", "en-abcdefgh"})
        EXPECT_TRUE(engine::is_language_code(code)) << code;
    EXPECT_TRUE(engine::is_language_code("en-abcdefgh-abcdefgh-abcdefgh-abcde"));    // 35 characters
    EXPECT_FALSE(engine::is_language_code("en-abcdefgh-abcdefgh-abcdefgh-abcdef"));  // 36
}

// What each choice gives the tool. The defaults give today's list; the
// sort keys begin with "lang" so that a codec's preference never puts a
// dubbed track before the one the source marks as the original.
TEST(FormatChoice, EachChoiceGivesItsSelectorAndSortKeys) {
    struct Case {
        const char* what;
        DownloadKind kind;
        const char* options;
        engine::Arguments expected;
    };
    const Case cases[] = {
        {"defaults: today's list", DownloadKind::video, "{}", video("bestvideo+bestaudio/best")},
        {"named defaults", DownloadKind::video,
         R"({"video_codec": "best", "hdr": "allow", "audio_language": "original"})", video("bestvideo+bestaudio/best")},
        {"height as today", DownloadKind::video, R"({"resolution": 720})",
         video("bestvideo[height<=?720]+bestaudio/best[height<=?720]")},
        {"frame rate like the height", DownloadKind::video, R"({"frame_rate": 30})",
         video("bestvideo[fps<=?30]+bestaudio/best[fps<=?30]")},
        {"height and frame rate", DownloadKind::video, R"({"resolution": "1080", "frame_rate": 60})",
         video("bestvideo[height<=?1080][fps<=?60]+bestaudio/best[height<=?1080][fps<=?60]")},
        {"compatible: H.264 and AAC in MP4 whatever the container", DownloadKind::video,
         R"({"video_codec": "compatible", "video_format": "webm"})",
         video("bestvideo+bestaudio/best", {"-S", "lang,vcodec:h264,acodec:aac"})},
        {"avc", DownloadKind::video, R"({"video_codec": "avc", "video_format": "mkv"})",
         video("bestvideo+bestaudio/best", {"-S", "lang,vcodec:h264"}, "mkv")},
        {"vp9, HDR profile included", DownloadKind::video, R"({"video_codec": "vp9"})",
         video("bestvideo+bestaudio/best", {"-S", "lang,vcodec:vp9.2"})},
        {"av1", DownloadKind::video, R"({"video_codec": "av1"})",
         video("bestvideo+bestaudio/best", {"-S", "lang,vcodec:av01"})},
        {"HDR avoided", DownloadKind::video, R"({"hdr": "avoid"})",
         video("bestvideo+bestaudio/best", {"-S", "lang,hdr:sdr"})},
        {"HDR avoided before the codec", DownloadKind::video, R"({"hdr": "avoid", "video_codec": "vp9"})",
         video("bestvideo+bestaudio/best", {"-S", "lang,hdr:sdr,vcodec:vp9.2"})},
        {"a language, falling back to the original", DownloadKind::video,
         R"({"audio_language": "de", "resolution": 480})",
         video("bestvideo[height<=?480]+bestaudio[language=de]/best[height<=?480][language=de]/"
               "bestvideo[height<=?480]+bestaudio/best[height<=?480]")},
        {"audio: today's list", DownloadKind::audio, R"({"audio_language": "original"})", audio("bestaudio/best")},
        {"audio in a language", DownloadKind::audio, R"({"audio_language": "pt-BR"})",
         audio("bestaudio[language=pt-BR]/best[language=pt-BR]/bestaudio/best")},
        {"audio takes no video keys", DownloadKind::audio,
         R"({"video_codec": "av1", "hdr": "avoid", "frame_rate": 30})", audio("bestaudio/best")},
    };
    for (const Case& c : cases) EXPECT_EQ(arguments(c.kind, c.options), c.expected) << c.what;

    // A playlist takes the same choices, before its own arguments.
    const engine::Arguments playlist =
        arguments(DownloadKind::video_playlist, R"({"video_codec": "avc", "audio_language": "de"})");
    EXPECT_EQ(playlist.at(1), "bestvideo+bestaudio[language=de]/best[language=de]/bestvideo+bestaudio/best");
    const auto sort = std::find(playlist.begin(), playlist.end(), "-S");
    ASSERT_NE(sort, playlist.end());
    EXPECT_EQ(*(sort + 1), "lang,vcodec:h264");
    const engine::Arguments audio_playlist = arguments(DownloadKind::audio_playlist, R"({"audio_language": "ja"})");
    EXPECT_EQ(audio_playlist.at(1), "bestaudio[language=ja]/best[language=ja]/bestaudio/best");
}

TEST(FormatChoice, WhatYtDlpChoseIsReadFromItsLine) {
    // As yt-dlp 2023.03.04 writes chosen_format_template() for a merge and
    // for a single file.
    const std::optional<engine::ChosenFormat> merged = engine::read_chosen_format(
        R"({"parts":[{"vcodec": "vp09.02.10.10", "acodec": "none", "dynamic_range": "HDR10"}, )"
        R"({"vcodec": "none", "acodec": "mp4a.40.2", "language": "en"}],)"
        R"("whole":{"vcodec": "vp09.02.10.10", "acodec": "mp4a.40.2", "language": "de", "dynamic_range": "HDR10"}})");
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->vcodec, "vp09.02.10.10");
    EXPECT_EQ(merged->dynamic_range, "HDR10");
    EXPECT_EQ(merged->acodec, "mp4a.40.2");
    EXPECT_EQ(merged->language, "en") << "the audio part's, not the whole's";
    const std::optional<engine::ChosenFormat> single = engine::read_chosen_format(
        R"({"parts":{},"whole":{"vcodec": "none", "acodec": "opus", "language": "de", "dynamic_range": "SDR"}})");
    ASSERT_TRUE(single);
    EXPECT_EQ(single->vcodec, "none");
    EXPECT_EQ(single->acodec, "opus");
    EXPECT_EQ(single->language, "de");
    EXPECT_FALSE(engine::read_chosen_format("/home/user/clip.mp4"));
    EXPECT_FALSE(engine::read_chosen_format(R"({"parts":)"));
    const std::optional<engine::ChosenFormat> odd = engine::read_chosen_format(R"({"parts":5,"whole":{"vcodec":7}})");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->vcodec, "");
}

TEST(FormatChoice, AFallbackIsSaidInTheUsersWords) {
    const auto choice = [](const std::string& options) {
        return engine::read_format_choice(Json::parse(options));
    };
    const engine::ChosenFormat avc_en{"avc1.42c00c", "mp4a.40.2", "en", "SDR"};
    const engine::ChosenFormat vp9_de{"vp09.00.10.08", "opus", "de", "SDR"};
    const engine::ChosenFormat hdr{"vp09.02.10.10", "none", "", "HDR10"};
    const engine::ChosenFormat unsaid{"", "", "", ""};
    struct Case {
        const char* options;
        std::vector<engine::ChosenFormat> chosen;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {R"({"audio_language": "de"})", {avc_en}, {"There is no German audio; the original (English) was saved."}},
        {R"({"audio_language": "de"})", {vp9_de}, {}},
        {R"({"audio_language": "DE"})", {vp9_de}, {}},
        {R"({"audio_language": "pt-BR"})", {{"", "aac", "", ""}},
         {"There is no Portuguese (pt-BR) audio; the original was saved."}},
        {R"({"audio_language": "xyz"})", {{"", "aac", "qqq", ""}},
         {"There is no \"xyz\" audio; the original (\"qqq\") was saved."}},
        {R"({"audio_language": "de"})", {hdr}, {}},  // no audio at all: nothing to say about its language
        {R"({"video_codec": "av1"})", {vp9_de}, {"There is no AV1 video; VP9 was saved."}},
        {R"({"video_codec": "avc"})", {{"hev1.1.6.L93", "aac", "", ""}}, {"There is no H.264 video; H.265 was saved."}},
        {R"({"video_codec": "vp9"})", {hdr}, {}},
        {R"({"video_codec": "compatible"})", {avc_en}, {}},
        {R"({"video_codec": "compatible"})", {vp9_de},
         {"There is no H.264 video with AAC audio, which every player and editor opens; VP9 video with Opus audio "
          "was saved."}},
        {R"({"video_codec": "compatible"})", {{"avc1.64001f", "opus", "", ""}},
         {"There is no H.264 video with AAC audio, which every player and editor opens; H.264 video with Opus audio "
          "was saved."}},
        {R"({"hdr": "avoid"})", {hdr}, {"There is no SDR video; HDR video (HDR10) was saved."}},
        {R"({"hdr": "avoid"})", {avc_en}, {}},
        {R"({"video_codec": "av1", "hdr": "avoid", "audio_language": "de"})", {hdr, vp9_de},
         {"There is no AV1 video; VP9 was saved.", "For 1 of 2 items, there is no SDR video; HDR video (HDR10) was saved."}},
        {R"({"audio_language": "de"})", {avc_en, vp9_de, avc_en},
         {"For 2 of 3 items, there is no German audio; the original (English) was saved."}},
        {R"({"video_codec": "av1", "audio_language": "de"})", {unsaid}, {}},  // yt-dlp said nothing
        {"{}", {avc_en, vp9_de, hdr}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine::fallback_notes(choice(c.options), c.chosen), c.notes) << c.options;
}

// The report reads what yt-dlp chose from its machine output, not its lines.
TEST(FormatChoice, TheReportSaysWhereTheSourceFellShort) {
    const std::string english =
        R"({"parts":[{"vcodec": "avc1.42c00c", "acodec": "none"}, {"vcodec": "none", "acodec": "mp4a.40.2", "language": "en"}],)"
        R"("whole":{"vcodec": "avc1.42c00c", "acodec": "mp4a.40.2"}})";
    engine::JobReportReader reader({"/d", "", false}, engine::read_format_choice(Json{{"audio_language", "de"}}));
    EXPECT_TRUE(reader.wants_chosen_formats());
    reader.begin_tool_run();
    reader.read_text("[info] clip: Downloading 1 format(s): 1+4\n");
    reader.read_final_paths({"/d/clip.mp4"});
    reader.read_chosen_formats({english, "not a record"});
    const engine::JobReport report = reader.finish(engine::JobStatus::finished, false);
    EXPECT_EQ(report.words, "Saved clip.mp4. There is no German audio; the original (English) was saved.");
    EXPECT_EQ(report.to_json()["format_fallbacks"],
              Json::array({"There is no German audio; the original (English) was saved."}));

    // Nothing is asked that a source may lack: nothing is written or said.
    engine::JobReportReader plain({"/d", "", false});
    EXPECT_FALSE(plain.wants_chosen_formats());
    EXPECT_FALSE(engine::JobReportReader({"/d", "", false}, engine::read_format_choice(Json{{"frame_rate", 30}}))
                     .wants_chosen_formats());
    plain.read_final_paths({"/d/clip.mp4"});
    plain.read_chosen_formats({english});
    EXPECT_EQ(plain.finish(engine::JobStatus::finished, false).words, "Saved clip.mp4");
}

// The extras a yt-dlp download may ask for (subtitles by language,
// SponsorBlock, chapters, a time range, embedding): how the page's keys are
// read and refused, and the tool arguments each choice gives.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/jobs/arguments.hpp"
#include "engine/jobs/download_request.hpp"
#include "engine/jobs/extra_choices.hpp"
#include "engine/jobs/job_report.hpp"

using namespace tessary;
using engine::Arguments;
using engine::DownloadKind;

namespace {

const std::string ADDRESS = "https://example.org/v";
const std::string YOUTUBE = "https://www.youtube.com/watch?v=aaaaaaaaaaa";

std::string refusal(const Json& options, DownloadKind kind = DownloadKind::video) {
    try {
        engine::read_request(kind, ADDRESS, options);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(read)";
}

Json with_save_path(Json options) {
    options["save_path"] = "/d";
    return options;
}

Arguments arguments(DownloadKind kind, const Json& options, const std::string& address = ADDRESS) {
    return engine::download_arguments(engine::read_request(kind, address, with_save_path(options)));
}

std::string text_of(const Arguments& list) {
    std::string text;
    for (const std::string& argument : list) text += (text.empty() ? "" : " ") + argument;
    return text;
}

}  // namespace

TEST(ExtraChoices, EveryDefaultGivesTodaysList) {
    const Json defaults = Json::parse(R"({
        "subtitle_languages": [], "subtitle_source": "author", "subtitle_mode": "beside",
        "sponsorblock_remove": [], "sponsorblock_mark": [], "chapters": "keep", "time_range": null,
        "embed_metadata": false, "embed_thumbnail": false})");
    const Json nulls = Json::parse(R"({
        "subtitle_languages": null, "subtitle_source": null, "subtitle_mode": null, "sponsorblock_remove": null,
        "sponsorblock_mark": null, "chapters": null, "time_range": null, "embed_metadata": null,
        "embed_thumbnail": null})");
    for (DownloadKind kind : {DownloadKind::video, DownloadKind::audio, DownloadKind::video_playlist,
                              DownloadKind::audio_playlist, DownloadKind::image}) {
        SCOPED_TRACE(engine::kind_name(kind));
        EXPECT_EQ(arguments(kind, defaults), arguments(kind, Json::object()));
        EXPECT_EQ(arguments(kind, nulls), arguments(kind, Json::object()));
        EXPECT_EQ(arguments(kind, defaults, YOUTUBE), arguments(kind, Json::object(), YOUTUBE));
    }
    const engine::ExtraChoices read = engine::read_request(DownloadKind::video, ADDRESS, defaults).extras;
    EXPECT_TRUE(read.subtitle_languages.empty());
    EXPECT_EQ(read.chapters, engine::ChapterChoice::keep);
    EXPECT_FALSE(read.time_range);
    EXPECT_FALSE(engine::cuts_a_part(engine::read_request(DownloadKind::video, ADDRESS, defaults)));
}

TEST(ExtraChoices, EachBadValueIsRefusedInWordsNamingItsField) {
    std::string hundred_and_one = "[";
    for (int i = 0; i < 101; ++i) hundred_and_one += std::string(i ? "," : "") + "\"l" + char('a' + i % 26) + "\"";
    hundred_and_one += "]";
    std::string five_hundred_and_one = "[";
    for (int i = 0; i < 501; ++i) five_hundred_and_one += std::string(i ? "," : "") + "\"c" + std::to_string(i) + "\"";
    five_hundred_and_one += "]";
    const std::string long_title = "\"" + std::string(501, 'x') + "\"";
    const std::string language_words =
        ", which is not a language code: two or three letters, then optional parts such as \"-BR\" (\"en\", "
        "\"pt-BR\", \"zh-Hant\").";
    const std::string categories = "sponsor, selfpromo, interaction, intro, outro, preview, music_offtopic, filler";
    const std::string shape =
        "The time range must be {\"start\": seconds, \"end\": seconds} or {\"chapters\": [chapter titles]}";
    struct {
        std::string options;
        std::string words;
    } cases[] = {
        // subtitle_languages
        {R"({"subtitle_languages": "en"})",
         "The subtitle languages must be a list of language codes such as [\"en\", \"pt-BR\"], but they are text."},
        {R"({"subtitle_languages": ["english"]})", "The subtitle languages hold \"english\"" + language_words},
        {R"({"subtitle_languages": ["e"]})", "The subtitle languages hold \"e\"" + language_words},
        {R"({"subtitle_languages": ["en-"]})", "The subtitle languages hold \"en-\"" + language_words},
        {R"({"subtitle_languages": ["pt-abcdefghi"]})", "The subtitle languages hold \"pt-abcdefghi\"" + language_words},
        {R"({"subtitle_languages": [".*"]})", "The subtitle languages hold \".*\"" + language_words},
        {R"({"subtitle_languages": ["-en"]})", "The subtitle languages hold \"-en\"" + language_words},
        {R"({"subtitle_languages": ["en,de"]})", "The subtitle languages hold \"en,de\"" + language_words},
        {R"({"subtitle_languages": ["en-aaaaaaaa-bbbbbbbb-cccccccc-dddddd"]})",
         "The subtitle languages hold \"en-aaaaaaaa-bbbbbbbb-cccccccc-dddddd\"" + language_words},
        {R"({"subtitle_languages": [5]})", "The subtitle languages hold 5" + language_words},
        {R"({"subtitle_languages": )" + hundred_and_one + "}", "The subtitle languages may name at most 100; got 101."},
        // subtitle_source, subtitle_mode, chapters
        {R"({"subtitle_source": "ai"})",
         "The subtitle source must be \"author\", \"automatic\" or \"both\"; got \"ai\"."},
        {R"({"subtitle_source": 1})", "The subtitle source must be \"author\", \"automatic\" or \"both\"; got 1."},
        {R"({"subtitle_mode": "inside"})", "The subtitle mode must be \"beside\" or \"embed\"; got \"inside\"."},
        {R"({"chapters": true})", "The chapter choice must be \"keep\", \"embed\" or \"split\"; got true."},
        // SponsorBlock
        {R"({"sponsorblock_remove": "sponsor"})",
         "The SponsorBlock categories to remove must be a list such as [\"sponsor\", \"intro\"], but they are text."},
        {R"({"sponsorblock_mark": ["ads"]})",
         "The SponsorBlock categories to mark hold \"ads\", which is none of " + categories + "."},
        {R"({"sponsorblock_mark": ["all"]})",
         "The SponsorBlock categories to mark hold \"all\", which is none of " + categories + "."},
        {R"({"sponsorblock_remove": ["sponsor", "intro", "outro", "preview", "filler", "selfpromo", "interaction",
                                     "music_offtopic", "sponsor"]})",
         "The SponsorBlock categories to remove may name at most 8; got 9."},
        {R"({"sponsorblock_remove": ["sponsor", "intro"], "sponsorblock_mark": ["intro"]})",
         "The SponsorBlock category \"intro\" is both to be removed and to be marked: choose one of the two."},
        // time_range
        {R"({"time_range": "1:30-4:05"})", shape + ", but it is text."},
        {R"({"time_range": {"start": 1}})", shape + "; got {\"start\":1}."},
        {R"({"time_range": {}})", shape + "; got {}."},
        {R"({"time_range": {"start": 1, "end": 2, "chapters": ["Intro"]}})",
         shape + "; got {\"start\":1,\"end\":2,\"chapters\":[\"Intro\"]}."},
        {R"({"time_range": {"start": 1, "end": 2, "speed": 2}})", shape + "; got {\"start\":1,\"end\":2,\"speed\":2}."},
        {R"({"time_range": {"start": "1:30", "end": 245}})",
         "The time range's start must be a number of seconds from 0 to 1000000; got \"1:30\"."},
        {R"({"time_range": {"start": -1, "end": 2}})",
         "The time range's start must be a number of seconds from 0 to 1000000; got -1."},
        {R"({"time_range": {"start": 0, "end": 1000000.5}})",
         "The time range's end must be a number of seconds from 0 to 1000000; got 1000000.5."},
        {R"({"time_range": {"start": 5, "end": 3}})",
         "The time range ends before it starts: from 5 s to 3 s. Its end must come after its start."},
        {R"({"time_range": {"start": 2.5, "end": 2.5}})",
         "The time range ends before it starts: from 2.5 s to 2.5 s. Its end must come after its start."},
        {R"({"time_range": {"start": 60, "end": 120, "duration": 90}})",
         "The time range ends at 120 s, beyond the end of the video at 90 s."},
        {R"({"time_range": {"start": 1, "end": 2, "duration": "90"}})",
         "The time range's duration (the video's length) must be a number of seconds above 0; got \"90\"."},
        {R"({"time_range": {"chapters": "Intro"}})",
         "The time range's chapters must be a list of chapter titles, but they are text."},
        {R"({"time_range": {"chapters": []}})", "The time range's chapters must name at least one chapter."},
        {R"({"time_range": {"chapters": [1]}})", "The time range's chapters must be titles (text); got 1."},
        {R"({"time_range": {"chapters": [""]}})", "The time range's chapters hold an empty title."},
        {R"({"time_range": {"chapters": [)" + long_title + "]}}",
         "The time range's chapters hold a title longer than 500 characters."},
        {R"({"time_range": {"chapters": ["a\u0000b"]}})",
         "The time range's chapters hold a title with a NUL character (U+0000), which cannot be passed to the "
         "download tool: remove it."},
        {R"({"time_range": {"chapters": )" + five_hundred_and_one + "}}",
         "The time range's chapters may name at most 500; got 501."},
        // embedding
        {R"({"embed_metadata": "yes"})", "The option \"embed_metadata\" must be true or false, but it is text."},
        {R"({"embed_thumbnail": 1})", "The option \"embed_thumbnail\" must be true or false, but it is a number."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.substr(0, 120));
        EXPECT_EQ(refusal(Json::parse(c.options)), c.words);
        // Refused for every kind alike: nothing reaches a tool.
        EXPECT_EQ(refusal(Json::parse(c.options), DownloadKind::audio_playlist), c.words);
    }
}

TEST(ExtraChoices, TheEdgesOfEachBoundAreTaken) {
    std::string hundred = "[";
    for (int i = 0; i < 100; ++i) hundred += std::string(i ? "," : "") + "\"l" + char('a' + i / 26) + char('a' + i % 26) + "\"";
    hundred += "]";
    const std::string five_hundred_characters = "\"" + std::string(250, 'x') + std::string(250, 'e') + "\"";
    for (const std::string& options : {
             R"({"subtitle_languages": )" + hundred + "}",
             std::string(R"({"subtitle_languages": ["en", "deu", "pt-BR", "zh-Hant", "sr-Latn-RS", "en-aaaaaaaa-bbbbbbbb-cccccccc-ddddd"]})"),
             std::string(R"({"time_range": {"start": 0, "end": 1000000}})"),
             std::string(R"({"time_range": {"start": 60, "end": 90, "duration": 90}})"),
             std::string(R"({"time_range": {"start": 1.25, "end": 2, "duration": null}})"),
             std::string(R"({"time_range": {"chapters": [)") + five_hundred_characters + "]}}",
             std::string(R"j({"time_range": {"chapters": ["Über", "*1-2", "(a|b)"], "duration": 4}})j"),
             std::string(R"({"sponsorblock_remove": ["sponsor", "sponsor"], "sponsorblock_mark": ["intro"]})"),
         }) {
        SCOPED_TRACE(options.substr(0, 120));
        EXPECT_EQ(refusal(Json::parse(options)), "(read)");
    }
    // Repeats count once.
    const engine::ExtraChoices read =
        engine::read_request(DownloadKind::video, ADDRESS,
                             Json::parse(R"({"subtitle_languages": ["en", "de", "en"], "sponsorblock_remove": ["sponsor", "sponsor"]})"))
            .extras;
    EXPECT_EQ(read.subtitle_languages, (std::vector<std::string>{"en", "de"}));
    EXPECT_EQ(read.sponsorblock_remove, (std::vector<std::string>{"sponsor"}));
}

TEST(ExtraChoices, TheOlderSubtitleKeysWorkAsBeforeUntilLanguagesAreNamed) {
    const Json old_keys = {{"subtitle_choice", "best"}, {"subtitle_lang", "de"}};
    const std::string old_arguments = "--sub-lang de --sub-format best --write-sub --write-auto-sub";
    EXPECT_NE(text_of(arguments(DownloadKind::video, old_keys)).find(old_arguments), std::string::npos);
    Json empty_list = old_keys;
    empty_list["subtitle_languages"] = Json::array();
    EXPECT_EQ(arguments(DownloadKind::video, empty_list), arguments(DownloadKind::video, old_keys));

    Json named = old_keys;
    named["subtitle_languages"] = {"fr"};
    const std::string text = text_of(arguments(DownloadKind::video, named));
    EXPECT_EQ(text.find("--sub-lang "), std::string::npos) << text;
    EXPECT_NE(text.find("--sub-langs fr --write-subs"), std::string::npos) << text;
}

TEST(ExtraChoices, EachChoiceGivesItsOwnArguments) {
    struct {
        const char* what;
        DownloadKind kind;
        std::string address;
        const char* options;
        std::string added;  // after today's list, joined by spaces
    } cases[] = {
        {"languages, author's, beside", DownloadKind::video, ADDRESS,
         R"({"subtitle_languages": ["en", "pt-BR", "zh-Hant"]})", "--sub-langs en,pt-BR,zh-Hant --write-subs"},
        {"the language \"all\" is no wildcard", DownloadKind::video, ADDRESS, R"({"subtitle_languages": ["all", "en"]})",
         "--sub-langs al[l],en --write-subs"},
        {"automatic", DownloadKind::video, ADDRESS, R"({"subtitle_languages": ["en"], "subtitle_source": "automatic"})",
         "--sub-langs en --write-auto-subs"},
        {"both", DownloadKind::video_playlist, ADDRESS, R"({"subtitle_languages": ["en"], "subtitle_source": "both"})",
         "--sub-langs en --write-subs --write-auto-subs"},
        {"author's, embedded", DownloadKind::video, ADDRESS, R"({"subtitle_languages": ["en", "de"], "subtitle_mode": "embed"})",
         "--sub-langs en,de --write-subs --embed-subs --compat-options no-keep-subs"},
        {"automatic, embedded", DownloadKind::video, ADDRESS,
         R"({"subtitle_languages": ["en"], "subtitle_source": "automatic", "subtitle_mode": "embed"})",
         "--sub-langs en --write-auto-subs --embed-subs --compat-options no-keep-subs"},
        {"both, embedded", DownloadKind::video_playlist, ADDRESS,
         R"({"subtitle_languages": ["en"], "subtitle_source": "both", "subtitle_mode": "embed"})",
         "--sub-langs en --write-subs --write-auto-subs --embed-subs --compat-options no-keep-subs"},
        {"an audio file holds no subtitles", DownloadKind::audio, ADDRESS,
         R"({"subtitle_languages": ["en"], "subtitle_mode": "embed"})", "--sub-langs en --write-subs"},
        {"SponsorBlock on YouTube", DownloadKind::video, YOUTUBE,
         R"({"sponsorblock_remove": ["sponsor", "selfpromo"], "sponsorblock_mark": ["intro", "outro"]})",
         "--sponsorblock-remove sponsor,selfpromo --sponsorblock-mark intro,outro"},
        {"SponsorBlock on a YouTube playlist", DownloadKind::audio_playlist,
         "https://youtube.com/playlist?list=PL1", R"({"sponsorblock_mark": ["music_offtopic"]})",
         "--sponsorblock-mark music_offtopic"},
        {"SponsorBlock elsewhere", DownloadKind::video, ADDRESS, R"({"sponsorblock_remove": ["sponsor"]})", ""},
        {"chapters embedded", DownloadKind::video, ADDRESS, R"({"chapters": "embed"})", "--embed-chapters"},
        {"chapters split", DownloadKind::video, ADDRESS, R"({"chapters": "split"})",
         "--split-chapters -o chapter:/d/%(title)s/%(section_number)02d - %(section_title)s.%(ext)s"},
        {"a playlist's chapters split", DownloadKind::audio_playlist, ADDRESS, R"({"chapters": "split"})",
         "--split-chapters -o chapter:/d/%(playlist_title)s%(playlist_title&/|)s%(title)s/%(section_number)02d - "
         "%(section_title)s.%(ext)s"},
        {"a span", DownloadKind::video, ADDRESS, R"({"time_range": {"start": 90, "end": 245.5}})",
         "--download-sections *90-245.5"},
        {"minus zero is zero", DownloadKind::video, ADDRESS, R"({"time_range": {"start": -0.0, "end": 2}})",
         "--download-sections *0-2"},
        {"the longest span", DownloadKind::audio, ADDRESS, R"({"time_range": {"start": 0.25, "end": 1000000}})",
         "--download-sections *0.25-1000000"},
        {"a chapter, matched exactly", DownloadKind::video, ADDRESS, R"({"time_range": {"chapters": ["Part 1: (a|b)*?"]}})",
         "--download-sections \\APart\\ 1\\:\\ \\(a\\|b\\)\\*\\?\\Z"},
        {"a title like a span is no span", DownloadKind::video, ADDRESS, R"({"time_range": {"chapters": ["*1-2"]}})",
         "--download-sections \\A\\*1\\-2\\Z"},
        {"letters beyond ASCII stay", DownloadKind::video, ADDRESS, R"({"time_range": {"chapters": ["Über_uns"]}})",
         "--download-sections \\AÜber_uns\\Z"},
        {"metadata", DownloadKind::video, ADDRESS, R"({"embed_metadata": true})", "--embed-metadata --no-embed-chapters"},
        {"metadata with chapters", DownloadKind::video, ADDRESS, R"({"embed_metadata": true, "chapters": "embed"})",
         "--embed-chapters --embed-metadata"},
        {"thumbnail in MP4", DownloadKind::video, ADDRESS, R"({"embed_thumbnail": true})", "--embed-thumbnail"},
        {"thumbnail in MKV", DownloadKind::video_playlist, ADDRESS, R"({"embed_thumbnail": true, "video_format": "mkv"})",
         "--embed-thumbnail"},
        {"thumbnail in MP3", DownloadKind::audio, ADDRESS, R"({"embed_thumbnail": true})", "--embed-thumbnail"},
        {"thumbnail in M4A", DownloadKind::audio_playlist, ADDRESS, R"({"embed_thumbnail": true, "audio_format": "m4a"})",
         "--embed-thumbnail"},
        {"no thumbnail in WebM", DownloadKind::video, ADDRESS, R"({"embed_thumbnail": true, "video_format": "webm"})", ""},
        {"no thumbnail in WAV", DownloadKind::audio, ADDRESS, R"({"embed_thumbnail": true, "audio_format": "wav"})", ""},
        {"all at once", DownloadKind::video, YOUTUBE,
         R"({"subtitle_languages": ["de"], "sponsorblock_mark": ["filler"], "chapters": "embed",
             "time_range": {"start": 1, "end": 3}, "embed_metadata": true, "embed_thumbnail": true})",
         "--sub-langs de --write-subs --sponsorblock-mark filler --embed-chapters --download-sections *1-3 "
         "--embed-metadata --embed-thumbnail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Json options = Json::parse(c.options);
        Json kept_format = Json::object();
        for (const char* key : {"video_format", "audio_format"})
            if (options.contains(key)) kept_format[key] = options[key];
        const Arguments today = arguments(c.kind, kept_format, c.address);
        const Arguments list = arguments(c.kind, options, c.address);
        ASSERT_GE(list.size(), today.size());
        EXPECT_EQ(Arguments(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(today.size())), today);
        EXPECT_EQ(text_of(Arguments(list.begin() + static_cast<std::ptrdiff_t>(today.size()), list.end())), c.added);
    }
    // The image tool takes none of them.
    EXPECT_EQ(arguments(DownloadKind::image, Json::parse(R"({"chapters": "split", "embed_metadata": true})")),
              arguments(DownloadKind::image, Json::object()));
}

// Several chapters are several files: each name carries its chapter's title.
TEST(ExtraChoices, SeveralChosenChaptersAreSavedUnderNamesOfTheirOwn) {
    const Arguments list =
        arguments(DownloadKind::video, Json::parse(R"({"time_range": {"chapters": ["Intro", "End"]}})"));
    const std::string text = text_of(list);
    EXPECT_NE(text.find("-o /d/%(title)s%(height& - [|)s%(height|)s%(height&p]|)s - %(section_title)s.%(ext)s"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("--download-sections \\AIntro\\Z --download-sections \\AEnd\\Z"), std::string::npos) << text;
    // One chapter keeps today's name.
    EXPECT_EQ(text_of(arguments(DownloadKind::video, Json::parse(R"({"time_range": {"chapters": ["Intro"]}})")))
                  .find("section_title"),
              std::string::npos);
}

TEST(ExtraChoices, WhatIsLeftOutIsSaidInTheReport) {
    struct {
        const char* what;
        DownloadKind kind;
        std::string address;
        const char* options;
        std::vector<std::string> notes;
    } cases[] = {
        {"nothing left out", DownloadKind::video, YOUTUBE,
         R"({"sponsorblock_remove": ["sponsor"], "embed_thumbnail": true, "subtitle_languages": ["en"], "subtitle_mode": "embed"})",
         {}},
        {"SponsorBlock elsewhere", DownloadKind::video_playlist, ADDRESS, R"({"sponsorblock_mark": ["intro"]})",
         {"SponsorBlock was not used: it knows only YouTube videos, and this address is not YouTube's."}},
        {"a WebM thumbnail", DownloadKind::video, ADDRESS, R"({"embed_thumbnail": true, "video_format": "webm"})",
         {"The thumbnail was not embedded: a WebM file cannot hold one."}},
        {"a WAV thumbnail", DownloadKind::audio, ADDRESS, R"({"embed_thumbnail": true, "audio_format": "wav"})",
         {"The thumbnail was not embedded: a WAV file cannot hold one."}},
        {"subtitles in audio", DownloadKind::audio, YOUTUBE, R"({"subtitle_languages": ["en"], "subtitle_mode": "embed"})",
         {"The subtitles were written beside the file: an audio file cannot hold them."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(engine::extra_notes(engine::read_request(c.kind, c.address, with_save_path(Json::parse(c.options)))),
                  c.notes);
    }
}

// The notes follow the words of a job that saved something or found nothing
// to save; a failure's words stay the failure's. The report lists them
// whatever the outcome.
TEST(ExtraChoices, TheReportSaysTheNotesAfterItsWords) {
    const std::vector<std::string> notes = {"The thumbnail was not embedded: a WebM file cannot hold one.",
                                            "SponsorBlock was not used: it knows only YouTube videos, and this "
                                            "address is not YouTube's."};
    engine::JobReportReader saved({"/SAVE", ""});
    saved.begin_tool_run();
    saved.read_text("[info] There's no subtitles for the requested languages\n");
    saved.read_final_paths({"/SAVE/clip.webm"});
    engine::JobReport report = saved.finish(engine::JobStatus::finished, false);
    report.add_notes(notes);
    EXPECT_EQ(report.words, "Saved clip.webm. No subtitles were found in the chosen languages. " + notes[0] + " " +
                                notes[1]);
    EXPECT_EQ(report.to_json()["notes"], Json(notes));

    engine::JobReportReader failed({"/SAVE", ""});
    failed.read_text("ERROR: [generic] Unable to download webpage: HTTP Error 500: Internal Server Error\n");
    report = failed.finish(engine::JobStatus::error, false);
    const std::string words = report.words;
    report.add_notes(notes);
    EXPECT_EQ(report.words, words);
    EXPECT_EQ(report.to_json()["notes"], Json(notes));
    EXPECT_EQ(engine::JobReportReader().finish(engine::JobStatus::finished, false).to_json()["notes"], Json::array());
}

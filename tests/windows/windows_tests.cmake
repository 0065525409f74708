# Which of the shared unit and integration tests the Windows build runs
# (under Wine), included with TEST_SOURCES holding one kind's files. The
# others need what only the Linux side has, for the reason given.
set(TESSARY_LINUX_ONLY_TESTS
  # POSIX processes: process groups, signals, zombies, descriptors; the
  # Windows side is in windows/process_win32_test.cpp.
  unit/process_test.cpp
  unit/download_jobs_test.cpp
  # Signal statuses and errno's words; the Windows cases of run_tool are in
  # windows/process_win32_test.cpp.
  unit/run_tool_test.cpp
  # Removes tools by their Linux names and expects signal statuses and errno's
  # words; the Windows cases are in windows/process_win32_test.cpp.
  unit/profile_scrape_test.cpp
  # Archives written by libarchive, which the Windows build has not; the zip
  # cases of unit/archive_test.cpp run there.
  unit/archive_libarchive_test.cpp
  # Execute bits and ':' in PATH; Windows decides by the name.
  unit/browser_search_test.cpp
  # Makes its databases with Debian's SQLite, which the Windows build has not;
  # the Windows program reads through winsqlite3.dll, absent under Wine.
  unit/firefox_cookies_test.cpp
  # setenv and resource limits.
  unit/provisioning_test.cpp
  unit/user_folders_test.cpp
  unit/settings_test.cpp
  unit/tool_sources_test.cpp
  # Runs Linux's Chromium and its processes' command lines from /proc;
  # Wine has no Edge or Chrome to open.
  integration/sign_in_window_test.cpp
  # They publish and check the Linux release assets (yt-dlp_linux, execute
  # bits, tar.xz archives made with libarchive); the Windows assets would need
  # fixtures of their own (zip_fixtures.hpp). The HTTPS faults under WinHTTP
  # are in integration/https_test.cpp, which runs here.
  integration/updater_test.cpp
  integration/tool_manager_test.cpp
  # The media server is a Python program driven over POSIX sockets.
  integration/bridge_test.cpp
  integration/operations_test.cpp
  # The real yt-dlp and gallery-dl have no Windows build here.
  integration/real_tools_test.cpp
  integration/tool_output_test.cpp
  integration/probe_real_tools_test.cpp
  integration/file_name_preview_test.cpp
  integration/queue_real_tools_test.cpp
  integration/subscriptions_real_tools_test.cpp
  integration/extra_choices_real_tools_test.cpp
  integration/format_choice_real_tools_test.cpp
  integration/program_settings_real_tools_test.cpp
  # GTK under Xvfb.
  integration/desktop_test.cpp
  # xdg-open stand-ins, run by /bin/sh.
  integration/open_file_test.cpp
  # A private D-Bus session with a Python stand-in notification service.
  integration/notifications_test.cpp
  # Starts the Linux program with signals.
  integration/program_test.cpp
  # Unix sockets and their modes; the named pipe's hand-over is in
  # windows/hand_over_win32_test.cpp.
  integration/hand_over_test.cpp
)
foreach(linux_only ${TESSARY_LINUX_ONLY_TESTS})
  list(REMOVE_ITEM TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${linux_only})
endforeach()

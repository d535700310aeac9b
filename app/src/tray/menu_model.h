#pragma once
// The tray menu as data: the fifteen entries as built at start, and the texts, states and
// generated items of every later change (state line, start and paste items, the Style, Language
// and Microphone submenus). Plain functions of the settings and lists they are given; nothing here
// touches a menu, so each text can be checked on its own.
//
// Labels are in the menu protocol's form: "_" is its mnemonic mark, so every literal underscore
// is doubled; "&" stays as it is. Key text goes into an item's shortcut, never into its label.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cleanup/styles.h"
#include "hotkey/hotkey_record.h"
#include "platform/tray/tray.h"
#include "state/settings.h"
#include "tray/tray_state.h"

namespace ov::tray {

using platform::tray::ItemKind;
using platform::tray::MenuItem;

// The display text of the default dictation hotkey, in this desktop's wording ("Ctrl+Super").
std::string default_hotkey_text();

// Doubles every "_".
std::string escape_label(std::string_view text);

// "Orvanta: Ready", "Orvanta: Listening", "Orvanta: Transcribing".
std::string_view status_text(TrayActivity activity);
MenuItem status_item(TrayActivity activity);  // never enabled
// "Start dictation" ("Stop dictation" while recording) with the hotkey text as its shortcut;
// greyed while transcribing.
MenuItem start_item(TrayActivity activity, std::string_view hotkey_text);
// "Paste last transcript", with the paste hotkey's display text as shortcut when one is set.
MenuItem paste_last_item(const std::optional<hotkey::Hotkey>& paste_hotkey);
MenuItem incognito_item(bool on);

// The menu as built, top to bottom: status, separator, start, paste_last, separator, style,
// language, mic (the three submenus empty), incognito, separator, open, settings, feedback,
// separator, quit.
std::vector<MenuItem> initial_menu();

// ---- Style ------------------------------------------------------------------------------------

// "Chat", "Bullet list", "Clean", "Email"; "Verbatim" for any other id.
std::string builtin_style_name(std::string_view id);
// A custom style's own name (possibly empty); a built-in's name by id.
std::string style_display_name(const cleanup::Style& style);
// The style in force: `style` while cleanup is on, else "verbatim".
std::string current_style(const state::Settings& settings);
// One check item "style:<id>" per style, the current one checked.
std::vector<MenuItem> style_items(const std::vector<cleanup::Style>& styles, std::string_view current);
// "Style: " and the current style's name (from the list, else the built-in name by id).
std::string style_menu_label(const std::vector<cleanup::Style>& styles, std::string_view current);

// ---- Language ---------------------------------------------------------------------------------

// "Detect automatically" for "auto", the English name of a known code, else "Unknown".
std::string language_item_text(std::string_view code);
// "Language: " and "Detect" for "auto", else the name, else "Unknown".
std::string language_menu_label(std::string_view language_now);
// One check item "lang:<position>" per code (checked when it equals `language_now`), then a
// separator and "lang_settings" "Language settings...".
std::vector<MenuItem> language_items(const std::vector<std::string>& codes, std::string_view language_now);

// ---- Microphone -------------------------------------------------------------------------------

// The entries behind the submenu's items by position: none (the system default), each device,
// then the chosen device when it is not among them.
std::vector<std::optional<std::string>> mic_entries(const std::vector<std::string>& devices,
                                                    const std::optional<std::string>& mic);
// "mic:<position>" check items for those entries: "System default", each name trimmed, the
// missing choice trimmed with " (not connected)". `device_count` is the size of the list the
// entries were made from.
std::vector<MenuItem> mic_items(const std::vector<std::optional<std::string>>& entries, std::size_t device_count,
                                const std::optional<std::string>& mic);
// The trimmed name, or the trimmed text between its first "(" and last ")" when not empty.
std::string mic_short_name(std::string_view name);
// "Microphone: Default" or "Microphone: " and the short name of the choice.
std::string mic_menu_label(const std::optional<std::string>& mic);

// Parses the decimal position after `prefix` in `id` ("lang:3" -> 3); none when malformed.
std::optional<std::size_t> item_position(std::string_view id, std::string_view prefix);

}  // namespace ov::tray

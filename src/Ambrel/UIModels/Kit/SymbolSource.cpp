/*
 * Turns a design symbol name into the place its picture is loaded from, using one table built at
 * compile time. A lookup is a binary search over that table, and the matched value is then
 * expanded to a full theme icon name or a full resource path. The table stores only the short
 * middle part of each, so the prefix and suffixes are written once, in the lookup. Nothing is
 * allocated or changed until a match is found, and a name without an entry gives no value, leaving
 * the substitute to the caller.
 */
#include "Ambrel/UIModels/Kit/SymbolSource.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace Ambrel::UI {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// The design's symbol names, sorted, each with an icon name of the symbolic theme or, starting
// with ":", a drawing of ours.
constexpr auto symbols = std::to_array<Entry>({
    {"apple.logo", "web-browser"},
    {"arrow.clockwise", "view-refresh"},
    {"arrow.down.circle", ":arrow-down-circle"},
    {"arrow.down.to.line", "go-bottom"},
    {"arrow.right", "go-next"},
    {"arrow.triangle.2.circlepath", "emblem-synchronizing"},
    {"arrow.up", "go-up"},
    {"arrow.up.right", ":arrow-up-right"},
    {"arrow.uturn.backward", "edit-undo"},
    {"bolt", "power-profile-performance"},
    {"bolt.fill", "power-profile-performance"},
    {"chart.bar", ":chart-bar"},
    {"checkmark", "object-select"},
    {"checkmark.circle", "emblem-ok"},
    {"checkmark.circle.fill", "emblem-ok"},
    {"checkmark.seal", "emblem-default"},
    {"checkmark.shield", "security-high"},
    {"checkmark.shield.fill", "security-high"},
    {"chevron.down", ":chevron-down"},
    {"chevron.left", ":chevron-left"},
    {"chevron.right", ":chevron-right"},
    {"chevron.up", ":chevron-up"},
    {"circle", "radio"},
    {"circle.dashed", ":circle-dotted"},
    {"circle.dotted", ":circle-dotted"},
    {"command", ":command"},
    {"desktopcomputer", "computer"},
    {"display", "video-display"},
    {"doc", "text-x-generic"},
    {"doc.on.doc", "edit-copy"},
    {"doc.richtext", "x-office-document"},
    {"doc.text", "text-x-generic"},
    {"doc.text.magnifyingglass", "system-search"},
    {"ellipsis", "view-more-horizontal"},
    {"exclamationmark.bubble.fill", "dialog-warning"},
    {"exclamationmark.circle", "emblem-important"},
    {"exclamationmark.circle.fill", "emblem-important"},
    {"exclamationmark.shield", "security-low"},
    {"exclamationmark.triangle.fill", "dialog-warning"},
    {"externaldrive", "drive-harddisk"},
    {"folder", "folder"},
    {"folder.badge.plus", "folder-new"},
    {"folder.fill", "folder"},
    {"gauge.with.dots.needle.33percent", "power-profile-balanced"},
    {"gearshape", "emblem-system"},
    {"gearshape.2", "emblem-system"},
    {"globe", "web-browser"},
    {"hand.raised", ":hand-raised"},
    {"house", "user-home"},
    {"info.circle", "dialog-information"},
    {"info.circle.fill", "dialog-information"},
    {"iphone", "phone"},
    {"iphone.gen3.radiowaves.left.and.right", "phone"},
    {"laptopcomputer", "computer"},
    {"largecircle.fill.circle", "media-record"},
    {"link", "insert-link"},
    {"link.badge.plus", "insert-link"},
    {"macwindow", "focus-windows"},
    {"magnifyingglass", "system-search"},
    {"minus.circle", "list-remove"},
    {"network", "network-wired"},
    {"paperclip", "mail-attachment"},
    {"pencil", "document-edit"},
    {"person.crop.circle", "avatar-default"},
    {"plus", "list-add"},
    {"plusminus", ":plusminus"},
    {"rectangle.portrait.and.arrow.right", "application-exit"},
    {"safari", "web-browser"},
    {"shield.lefthalf.filled", "security-medium"},
    {"shield.slash", "security-low"},
    {"slider.horizontal.3", "preferences-other"},
    {"sparkles", ":sparkles"},
    {"square.and.arrow.down", "document-save"},
    {"square.and.pencil", "document-edit"},
    {"square.grid.2x2", "view-app-grid"},
    {"stop.fill", "media-playback-stop"},
    {"switch.2", "view-dual"},
    {"terminal", "utilities-terminal"},
    {"text.alignleft", "format-justify-left"},
    {"trash", "user-trash"},
    {"tray", "mail-send"},
    {"tray.full", "mail-send"},
    {"tray.full.fill", "mail-send"},
    {"xmark", "window-close"},
    {"xmark.circle", "process-stop"},
    {"xmark.circle.fill", "edit-clear"},
});

// The binary search relies on this order, so an entry added out of place stops the build instead
// of making some names unfindable at run time. Pairs compare by name first, by plain byte values:
// "arrow.up" comes before "arrow.up.right", and '.' sorts before letters. Two entries with one
// name would still pass, and the search would then land on the first.
static_assert(std::is_sorted(symbols.begin(), symbols.end()));

} // namespace

std::optional<SymbolSource> symbolSource(std::string_view specSymbolName)
{
    // Only the name takes part in the comparison, since the caller has no icon name to compare
    // with.
    auto found = std::lower_bound(symbols.begin(), symbols.end(), specSymbolName,
        [](const Entry& entry, std::string_view name) { return entry.first < name; });
    // The search gives the first name not less than the one asked for, which need not be equal:
    // "bolt.f" lands on "bolt.fill" and must be refused. A name after the last entry gives end(),
    // which has to be tested before it is read.
    if (found == symbols.end() || found->first != specSymbolName)
        return std::nullopt;
    auto picture = found->second;
    // The colon is a marker of the table, not part of the drawing's name, so it is cut off:
    // ":sparkles" becomes ":/ambrel/symbols/sparkles.svg".
    if (picture.starts_with(":"))
        return SymbolSource{"", ":/ambrel/symbols/" + std::string(picture.substr(1)) + ".svg"};
    // The table leaves out the suffix, so "trash" gives "user-trash-symbolic".
    return SymbolSource{std::string(picture) + "-symbolic", ""};
}

} // namespace Ambrel::UI

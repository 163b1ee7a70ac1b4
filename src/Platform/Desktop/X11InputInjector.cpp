#include "Platform/Desktop/X11InputInjector.hpp"

#include "Platform/XSettings.hpp"

#include <unicode/utf8.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
// The XKB header names a field after a C++ keyword.
#define explicit explicitComponents
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

namespace Platform::Desktop {

namespace {

constexpr std::uint32_t noSymbol = 0;
constexpr std::uint32_t returnKeysym = 0xff0d;
constexpr std::uint32_t tabKeysym = 0xff09;
constexpr std::uint32_t shiftKeysym = 0xffe1;
constexpr std::uint32_t unicodeKeysyms = 0x01000000;
constexpr double defaultDoubleClickInterval = 0.4;
// The columns of a keycode's row in the core mapping that stand for the four keyboard groups,
// two levels each.
constexpr int groupCount = 4;
constexpr int maxColumns = 2 * groupCount;

// The keysym at the position of each virtual key code of a US (ANSI) keyboard.
const std::map<std::uint16_t, std::uint32_t>& virtualKeysyms()
{
    static const std::map<std::uint16_t, std::uint32_t> table{
        {0, 'a'}, {1, 's'}, {2, 'd'}, {3, 'f'}, {4, 'h'}, {5, 'g'}, {6, 'z'}, {7, 'x'}, {8, 'c'}, {9, 'v'},
        {10, 0xa7}, {11, 'b'}, {12, 'q'}, {13, 'w'}, {14, 'e'}, {15, 'r'}, {16, 'y'}, {17, 't'}, {18, '1'},
        {19, '2'}, {20, '3'}, {21, '4'}, {22, '6'}, {23, '5'}, {24, '='}, {25, '9'}, {26, '7'}, {27, '-'},
        {28, '8'}, {29, '0'}, {30, ']'}, {31, 'o'}, {32, 'u'}, {33, '['}, {34, 'i'}, {35, 'p'},
        {36, returnKeysym}, {37, 'l'}, {38, 'j'}, {39, '\''}, {40, 'k'}, {41, ';'}, {42, '\\'}, {43, ','},
        {44, '/'}, {45, 'n'}, {46, 'm'}, {47, '.'}, {48, tabKeysym}, {49, ' '}, {50, '`'},
        {51, 0xff08}, // BackSpace
        {53, 0xff1b}, // Escape
        {54, 0xffec}, // Super_R
        {55, 0xffeb}, // Super_L
        {56, shiftKeysym}, {57, 0xffe5}, // Caps_Lock
        {58, 0xffe9}, // Alt_L
        {59, 0xffe3}, // Control_L
        {60, 0xffe2}, // Shift_R
        {61, 0xffea}, // Alt_R
        {62, 0xffe4}, // Control_R
        {64, 0xffce}, // F17
        {65, 0xffae}, {67, 0xffaa}, {69, 0xffab}, // KP_Decimal, KP_Multiply, KP_Add
        {71, 0xff7f}, // Num_Lock, where the keypad's Clear sits
        {72, 0x1008ff13}, {73, 0x1008ff11}, {74, 0x1008ff12}, // volume up, down, mute
        {75, 0xffaf}, {76, 0xff8d}, {78, 0xffad}, // KP_Divide, KP_Enter, KP_Subtract
        {79, 0xffcf}, {80, 0xffd0}, // F18, F19
        {81, 0xffbd}, // KP_Equal
        {82, 0xffb0}, {83, 0xffb1}, {84, 0xffb2}, {85, 0xffb3}, {86, 0xffb4}, {87, 0xffb5}, {88, 0xffb6},
        {89, 0xffb7}, {90, 0xffd1}, {91, 0xffb8}, {92, 0xffb9}, // keypad digits, F20
        {96, 0xffc2}, {97, 0xffc3}, {98, 0xffc4}, {99, 0xffc0}, {100, 0xffc5}, {101, 0xffc6}, {103, 0xffc8},
        {105, 0xffca}, {106, 0xffcd}, {107, 0xffcb}, {109, 0xffc7}, {111, 0xffc9}, {113, 0xffcc}, // F keys
        {114, 0xff63}, // Insert, where Help sits
        {115, 0xff50}, {116, 0xff55}, {117, 0xffff}, {118, 0xffc1}, {119, 0xff57}, {120, 0xffbf},
        {121, 0xff56}, {122, 0xffbe}, // Home, Prior, Delete, F4, End, F2, Next, F1
        {123, 0xff51}, {124, 0xff53}, {125, 0xff54}, {126, 0xff52}, // arrows
    };
    return table;
}

// Latin-1 characters have keysyms of their own value; every other character has one above
// 0x01000000. Control characters other than line ends and tabs have none.
std::optional<std::uint32_t> keysymOf(std::int32_t codePoint)
{
    if (codePoint == '\n' || codePoint == '\r')
        return returnKeysym;
    if (codePoint == '\t')
        return tabKeysym;
    if (codePoint < 0x20 || (codePoint >= 0x7f && codePoint < 0xa0))
        return std::nullopt;
    if (codePoint <= 0xff)
        return static_cast<std::uint32_t>(codePoint);
    return unicodeKeysyms + static_cast<std::uint32_t>(codePoint);
}

std::vector<std::uint32_t> keysymsOf(std::string_view text)
{
    std::vector<std::uint32_t> keysyms;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    // "\r\n" is one line end.
    std::int32_t previous = 0;
    while (offset < length) {
        UChar32 codePoint = 0;
        U8_NEXT(bytes, offset, length, codePoint);
        if (codePoint < 0)
            continue;
        if (!(codePoint == '\n' && previous == '\r')) {
            if (auto keysym = keysymOf(codePoint))
                keysyms.push_back(*keysym);
        }
        previous = codePoint;
    }
    return keysyms;
}

struct KeyPosition {
    std::uint8_t keycode = 0;
    // In the keycode's row: the keyboard group is the column's half, and odd columns take Shift.
    int column = 0;
    bool shifted() const { return column % 2 == 1; }
    std::uint8_t group() const { return static_cast<std::uint8_t>(column / 2); }
};

} // namespace

// The server's keyboard mapping as it was read, and the bindings this injector keeps on its
// spare keycodes: two characters in each of `groups` keyboard groups, the second typed with
// Shift.
class X11InputInjector::Keymap {
public:
    // `ours`: keycodes that an earlier typing bound and that still hold their characters.
    Keymap(xcb_connection_t* xcb, const std::set<std::uint8_t>& ours, int groups)
        : xcb_(xcb)
    {
        const xcb_setup_t* setup = xcb_get_setup(xcb);
        minKeycode_ = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_generic_error_t* error = nullptr;
        auto* reply = xcb_get_keyboard_mapping_reply(
            xcb, xcb_get_keyboard_mapping(xcb, setup->min_keycode, static_cast<std::uint8_t>(count)), &error);
        std::free(error);
        if (!reply)
            return;
        width_ = reply->keysyms_per_keycode;
        columns_ = std::min({width_, 2 * groups, maxColumns});
        const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply);
        symbols_.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply));
        std::free(reply);
        for (int index = 0; index < count && width_ > 0; ++index) {
            const auto keycode = static_cast<std::uint8_t>(minKeycode_ + index);
            const auto first = symbols_.begin() + index * width_;
            if (ours.contains(keycode)) {
                spare_.insert(keycode);
                // The server shows the groups a key lacks as copies of its first: a character
                // holds the first place it shows in.
                for (int column = 0; column < columns_; ++column) {
                    if (first[column] != noSymbol && !bindings_.contains(first[column])) {
                        rows_[keycode][column] = first[column];
                        bindings_[first[column]] = KeyPosition{keycode, column};
                    }
                }
            } else if (std::all_of(first, first + width_, [](std::uint32_t keysym) { return keysym == noSymbol; })) {
                spare_.insert(keycode);
            }
        }
        const auto shift = find(shiftKeysym);
        hasShift_ = shift && !shift->shifted();
        freeSlots();
    }

    Keymap(const Keymap&) = delete;
    Keymap& operator=(const Keymap&) = delete;

    // Where the keysym is now: among the bindings, then unshifted, then shifted in the first
    // group.
    std::optional<KeyPosition> find(std::uint32_t keysym) const
    {
        if (const auto bound = bindings_.find(keysym); bound != bindings_.end())
            return bound->second;
        for (int column = 0; column < std::min(width_, 2); ++column) {
            for (std::size_t index = column; index < symbols_.size(); index += static_cast<std::size_t>(width_)) {
                const auto keycode = static_cast<std::uint8_t>(minKeycode_ + index / width_);
                if (symbols_[index] == keysym && !spare_.contains(keycode))
                    return KeyPosition{keycode, column};
            }
        }
        return std::nullopt;
    }

    bool canBind() const { return !free_.empty(); }

    // How many characters the spare keycodes hold at once.
    std::size_t places() const { return free_.size() + bindings_.size(); }

    // Notes that a key of the keysym went out, for forgetLeastRecent.
    void use(std::uint32_t keysym)
    {
        if (bindings_.contains(keysym))
            lastUse_[keysym] = ++uses_;
    }

    // Frees the `count` bindings typed longest ago (those never typed first); the server learns
    // of it with the next commit.
    void forgetLeastRecent(std::size_t count)
    {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> byUse;
        for (const auto& [keysym, position] : bindings_) {
            const auto used = lastUse_.find(keysym);
            byUse.emplace_back(used == lastUse_.end() ? 0 : used->second, keysym);
        }
        std::sort(byUse.begin(), byUse.end());
        byUse.resize(std::min(count, byUse.size()));
        for (const auto& [used, keysym] : byUse)
            forget(keysym);
    }

    // Puts the keysym on a free place of a spare keycode.
    void bind(std::uint32_t keysym)
    {
        const KeyPosition slot = free_.back();
        free_.pop_back();
        rows_[slot.keycode][static_cast<std::size_t>(slot.column)] = keysym;
        bindings_[keysym] = slot;
        setRow(slot.keycode, rows_[slot.keycode]);
    }

    // Sends the changed rows, one request for each run of neighbouring keycodes: every change
    // makes each client, the window manager among them, read the keyboard again. Gives the
    // number of requests.
    std::uint64_t commit()
    {
        std::uint64_t requests = 0;
        for (auto it = changed_.begin(); it != changed_.end();) {
            const std::uint8_t first = *it;
            std::uint8_t last = first;
            for (++it; it != changed_.end() && *it == last + 1; ++it)
                last = *it;
            xcb_change_keyboard_mapping(xcb_, static_cast<std::uint8_t>(last - first + 1), first,
                static_cast<std::uint8_t>(width_),
                symbols_.data() + static_cast<std::size_t>(first - minKeycode_) * width_);
            ++requests;
        }
        changed_.clear();
        xcb_flush(xcb_);
        return requests;
    }

    std::set<std::uint8_t> bound() const
    {
        std::set<std::uint8_t> keycodes;
        for (const auto& [keycode, row] : rows_)
            keycodes.insert(keycode);
        return keycodes;
    }

    // Frees every binding; the server learns of it with the next commit.
    void forgetAll()
    {
        for (const auto& [keycode, row] : rows_)
            setRow(keycode, {});
        rows_.clear();
        bindings_.clear();
        lastUse_.clear();
        freeSlots();
    }

    // Gives the keycodes back to nothing; the number of requests that took.
    static std::uint64_t unbind(xcb_connection_t* xcb, const std::set<std::uint8_t>& keycodes)
    {
        if (keycodes.empty())
            return 0;
        Keymap keymap(xcb, keycodes, groupCount);
        keymap.forgetAll();
        return keymap.commit();
    }

private:
    using Row = std::array<std::uint32_t, maxColumns>;

    // The places not bound, taken from the back: the first column of every keycode before any
    // second, and so on, so that few keys need Shift or another group.
    void freeSlots()
    {
        free_.clear();
        for (int column = columns_ - 1; column >= 0; --column) {
            if (column % 2 == 1 && !hasShift_)
                continue;
            for (const std::uint8_t keycode : spare_) {
                const auto row = rows_.find(keycode);
                if (row == rows_.end() || row->second[static_cast<std::size_t>(column)] == noSymbol)
                    free_.push_back(KeyPosition{keycode, column});
            }
        }
    }

    void forget(std::uint32_t keysym)
    {
        const KeyPosition slot = bindings_.at(keysym);
        Row& row = rows_.at(slot.keycode);
        row[static_cast<std::size_t>(slot.column)] = noSymbol;
        setRow(slot.keycode, row);
        if (std::all_of(row.begin(), row.end(), [](std::uint32_t bound) { return bound == noSymbol; }))
            rows_.erase(slot.keycode);
        bindings_.erase(keysym);
        lastUse_.erase(keysym);
        free_.push_back(slot);
    }

    void setRow(std::uint8_t keycode, Row row)
    {
        if (width_ < 1)
            return;
        const auto first = static_cast<std::size_t>(keycode - minKeycode_) * width_;
        std::fill_n(symbols_.begin() + static_cast<std::ptrdiff_t>(first), width_, noSymbol);
        for (std::size_t column = 0; column < static_cast<std::size_t>(columns_); ++column)
            symbols_[first + column] = row[column];
        changed_.insert(keycode);
    }

    xcb_connection_t* xcb_;
    int minKeycode_ = 0;
    int width_ = 0;
    // The columns of each row that hold bindings.
    int columns_ = 0;
    std::vector<std::uint32_t> symbols_;
    // Keycodes without a key of their own, which this injector may bind.
    std::set<std::uint8_t> spare_;
    std::map<std::uint8_t, Row> rows_;
    std::vector<KeyPosition> free_;
    std::map<std::uint32_t, KeyPosition> bindings_;
    // When each binding was last typed, counted in keys.
    std::map<std::uint32_t, std::uint64_t> lastUse_;
    std::uint64_t uses_ = 0;
    bool hasShift_ = false;
    std::set<std::uint8_t> changed_;
};

// The keyboard group locked for the keys being typed, and the one the keyboard had locked
// before, which typing puts back. Without XKB the first group is the only one.
class X11InputInjector::GroupLock {
public:
    GroupLock(xcb_connection_t* xcb, bool hasXkb)
        : xcb_(xcb)
    {
        if (!hasXkb)
            return;
        auto* state = xcb_xkb_get_state_reply(xcb, xcb_xkb_get_state(xcb, XCB_XKB_ID_USE_CORE_KBD), nullptr);
        if (state)
            locked_ = before_ = state->lockedGroup;
        std::free(state);
    }

    GroupLock(const GroupLock&) = delete;
    GroupLock& operator=(const GroupLock&) = delete;

    // Takes effect for the keys sent after it.
    void select(std::uint8_t group)
    {
        if (!locked_ || *locked_ == group)
            return;
        xcb_xkb_latch_lock_state(xcb_, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, group, 0, 0, 0);
        locked_ = group;
    }

    void restore()
    {
        if (before_)
            select(*before_);
    }

private:
    xcb_connection_t* xcb_;
    std::optional<std::uint8_t> before_;
    std::optional<std::uint8_t> locked_;
};

X11InputInjector::X11InputInjector(std::shared_ptr<X11Display> display)
    : display_(std::move(display))
{
    xcb_connection_t* xcb = display_->connection();
    xcb_generic_error_t* error = nullptr;
    auto* version = xcb_test_get_version_reply(xcb, xcb_test_get_version(xcb, 2, 2), &error);
    std::free(error);
    hasXTest_ = version != nullptr;
    std::free(version);
    // A request of an extension the server lacks would close the connection.
    const auto* xkb = xcb_get_extension_data(xcb, &xcb_xkb_id);
    if (xkb && xkb->present) {
        auto* use = xcb_xkb_use_extension_reply(
            xcb, xcb_xkb_use_extension(xcb, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), &error);
        std::free(error);
        hasXkb_ = use && use->supported;
        std::free(use);
    }
    fetches_ = X11KeymapFetches::watch(*display_);
    restorer_ = std::thread([this] { restoreWhenDue(); });
}

X11InputInjector::~X11InputInjector()
{
    {
        std::lock_guard lock(bindingsMutex_);
        stopping_ = true;
    }
    bindingsChanged_.notify_all();
    restorer_.join();
}

void X11InputInjector::restoreWhenDue()
{
    std::unique_lock lock(bindingsMutex_);
    while (!stopping_) {
        if (restoreAt_)
            bindingsChanged_.wait_until(lock, *restoreAt_);
        else
            bindingsChanged_.wait(lock);
        const auto now = std::chrono::steady_clock::now();
        if (restoreAt_ && now >= *restoreAt_) {
            // The reader decodes its last keys with the mapping it fetches next. The fetch
            // shows in a recording of its own, so it is looked for every little while.
            if (fetches_ && restoreReader_ && now < restoreDeadline_
                && !fetches_->fetched(*restoreReader_, changesSent_)) {
                restoreAt_ = std::min(now + std::chrono::milliseconds(10), restoreDeadline_);
                continue;
            }
            changesSent_ += Keymap::unbind(display_->connection(), lingering_);
            lingering_.clear();
            restoreAt_.reset();
        }
    }
    Keymap::unbind(display_->connection(), lingering_);
    lingering_.clear();
}

std::optional<InputInjector::Frame> X11InputInjector::displayFrame(std::uint32_t display) const
{
    for (const auto& monitor : display_->monitors()) {
        if (monitor.id == display)
            return Frame{monitor.x, monitor.y, monitor.width, monitor.height};
    }
    return std::nullopt;
}

std::optional<InputInjector::Frame> X11InputInjector::windowFrame(std::uint32_t window) const
{
    const auto state = display_->window(window);
    if (!state)
        return std::nullopt;
    return Frame{state->x, state->y, state->width, state->height};
}

void X11InputInjector::fake(std::uint8_t type, std::uint8_t detail, int x, int y)
{
    xcb_test_fake_input(display_->connection(), type, detail, XCB_CURRENT_TIME, display_->root(),
        static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
}

// The server drags by itself while a button is held.
void X11InputInjector::move(int x, int y, std::optional<Button>)
{
    fake(XCB_MOTION_NOTIFY, 0, x, y);
    xcb_flush(display_->connection());
}

// X counts multiple clicks in its clients from the presses' timing; the state is not sent.
void X11InputInjector::button(int x, int y, Button button, bool down, int)
{
    fake(XCB_MOTION_NOTIFY, 0, x, y);
    fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button == Button::Right ? 3 : 1);
    xcb_flush(display_->connection());
}

void X11InputInjector::wheel(std::int32_t& pending, std::int32_t pixels, std::uint8_t positive, std::uint8_t negative)
{
    const std::int64_t total = static_cast<std::int64_t>(pending) + pixels;
    const std::int64_t steps = total / scrollStep;
    pending = static_cast<std::int32_t>(total - steps * scrollStep);
    const std::uint8_t wheelButton = steps > 0 ? positive : negative;
    for (std::int64_t step = 0; step < std::abs(steps); ++step) {
        fake(XCB_BUTTON_PRESS, wheelButton);
        fake(XCB_BUTTON_RELEASE, wheelButton);
    }
}

void X11InputInjector::scroll(std::int32_t vertical, std::int32_t horizontal)
{
    wheel(pendingVertical_, vertical, 4, 5);
    wheel(pendingHorizontal_, horizontal, 6, 7);
    xcb_flush(display_->connection());
}

void X11InputInjector::key(std::uint16_t virtualCode, bool down)
{
    const auto& table = virtualKeysyms();
    const auto keysym = table.find(virtualCode);
    if (keysym == table.end())
        return;
    Keymap keymap(display_->connection(), {}, 1);
    if (const auto position = keymap.find(keysym->second)) {
        fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, position->keycode);
        xcb_flush(display_->connection());
    }
}

void X11InputInjector::commit(Keymap& keymap)
{
    changesSent_ += keymap.commit();
}

void X11InputInjector::typeChunk(Keymap& keymap, GroupLock& group, const std::vector<std::uint32_t>& keysyms,
    std::size_t& next, std::optional<std::uint32_t> reader)
{
    // Binds what the chunk lacks before any of its keys goes out, so that clients see the new
    // mapping ahead of the keys.
    std::size_t end = next;
    for (; end < keysyms.size(); ++end) {
        if (keymap.find(keysyms[end]))
            continue;
        if (!keymap.canBind())
            break;
        keymap.bind(keysyms[end]);
    }
    commit(keymap);
    const auto shift = keymap.find(shiftKeysym);
    for (; next < end; ++next) {
        const auto position = keymap.find(keysyms[next]);
        group.select(position->group());
        const bool shifted = position->shifted() && shift;
        if (shifted)
            fake(XCB_KEY_PRESS, shift->keycode);
        fake(XCB_KEY_PRESS, position->keycode);
        fake(XCB_KEY_RELEASE, position->keycode);
        if (shifted)
            fake(XCB_KEY_RELEASE, shift->keycode);
        keymap.use(keysyms[next]);
        keysUndelivered_ = true;
    }
    xcb_flush(display_->connection());
    if (next < keysyms.size() && !keymap.bound().empty()) {
        // The text lacks more characters than the places hold. Only the half typed longest ago
        // is bound anew, once the reader has the mapping its keys were typed with.
        awaitDelivery();
        awaitFetch(reader);
        keymap.forgetLeastRecent(std::max<std::size_t>(1, keymap.places() / 2));
    }
}

// A round trip: the server has handled every key sent before it and passed it on to clients.
void X11InputInjector::awaitDelivery()
{
    if (!keysUndelivered_)
        return;
    xcb_connection_t* xcb = display_->connection();
    std::free(xcb_get_input_focus_reply(xcb, xcb_get_input_focus(xcb), nullptr));
    deliveredAt_ = std::chrono::steady_clock::now();
    keysUndelivered_ = false;
}

// The window that receives the keys: the focus, or with the focus on the root or following
// the pointer the innermost window under the pointer. None where keys go nowhere.
std::optional<std::uint32_t> X11InputInjector::focusedWindow() const
{
    xcb_connection_t* xcb = display_->connection();
    auto* focus = xcb_get_input_focus_reply(xcb, xcb_get_input_focus(xcb), nullptr);
    xcb_window_t window = focus ? focus->focus : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    std::free(focus);
    if (window == XCB_WINDOW_NONE)
        return std::nullopt;
    if (window != XCB_INPUT_FOCUS_POINTER_ROOT && window != display_->root())
        return window;
    window = display_->root();
    for (;;) {
        auto* pointer = xcb_query_pointer_reply(xcb, xcb_query_pointer(xcb, window), nullptr);
        const xcb_window_t child = pointer ? pointer->child : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
        std::free(pointer);
        if (child == XCB_WINDOW_NONE)
            break;
        window = child;
    }
    return window == display_->root() ? std::nullopt : std::optional(window);
}

// Until the reader has fetched the mapping that the keys sent so far were typed with.
void X11InputInjector::awaitFetch(std::optional<std::uint32_t> reader)
{
    if (fetches_ && reader && fetches_->awaitFetch(*reader, changesSent_, deliveredAt_ + fetchWait))
        return;
    std::this_thread::sleep_until(deliveredAt_ + rebindDelay);
}

void X11InputInjector::type(std::string_view text)
{
    const auto keysyms = keysymsOf(text);
    if (keysyms.empty())
        return;
    std::lock_guard lock(bindingsMutex_);
    restoreAt_.reset();
    const auto reader = fetches_ ? focusedWindow() : std::nullopt;
    Keymap keymap(display_->connection(), lingering_, hasXkb_ ? groupCount : 1);
    GroupLock group(display_->connection(), hasXkb_);
    std::size_t next = 0;
    while (next < keysyms.size()) {
        const std::size_t before = next;
        typeChunk(keymap, group, keysyms, next, reader);
        // Without a spare keycode a character that is not on the keyboard cannot be typed.
        if (next == before)
            ++next;
    }
    group.restore();
    xcb_flush(display_->connection());
    // The time for clients to read the keys counts from their delivery, which a busy server
    // may put off.
    awaitDelivery();
    lingering_ = keymap.bound();
    if (!lingering_.empty()) {
        restoreAt_ = deliveredAt_ + restoreDelay;
        restoreReader_ = reader;
        restoreDeadline_ = deliveredAt_ + fetchWait;
    }
    bindingsChanged_.notify_all();
}

bool X11InputInjector::activate(std::uint32_t window)
{
    if (!display_->window(window))
        return false;
    xcb_connection_t* xcb = display_->connection();
    const auto manager = display_->property(display_->root(), display_->atom("_NET_SUPPORTING_WM_CHECK"),
        XCB_ATOM_WINDOW);
    if (manager && manager->size() >= 4) {
        // Source 2: a pager acting for the user, which window managers do not hold back.
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = display_->atom("_NET_ACTIVE_WINDOW");
        message.data.data32[0] = 2;
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(xcb, 0, display_->root(),
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char*>(&message));
    }
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(xcb, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    if (!manager)
        xcb_set_input_focus(xcb, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    xcb_flush(xcb);
    return true;
}

double X11InputInjector::doubleClickInterval() const
{
    xcb_connection_t* xcb = display_->connection();
    const auto selection = display_->atom("_XSETTINGS_S" + std::to_string(display_->screenNumber()));
    xcb_generic_error_t* error = nullptr;
    auto* owner = xcb_get_selection_owner_reply(xcb, xcb_get_selection_owner(xcb, selection), &error);
    std::free(error);
    const xcb_window_t manager = owner ? owner->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    std::free(owner);
    if (manager == XCB_WINDOW_NONE)
        return defaultDoubleClickInterval;
    const auto settingsAtom = display_->atom("_XSETTINGS_SETTINGS");
    const auto settings = display_->property(manager, settingsAtom, settingsAtom);
    const auto milliseconds = settings ? xsettingsInteger(*settings, "Net/DoubleClickTime") : std::nullopt;
    if (!milliseconds || *milliseconds <= 0)
        return defaultDoubleClickInterval;
    return *milliseconds / 1000.0;
}

} // namespace Platform::Desktop

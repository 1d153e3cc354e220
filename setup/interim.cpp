// INTERIM SCAFFOLDING, to be deleted once every module has landed: weak
// stand-ins for every core symbol, so that each module can be built and
// tested while the others are still being written. A real definition always
// wins over these. Nothing here is behaviour.
#include "checks/checks.h"
#include "checks/infocheck.h"
#include "platform/platform.h"
#include "screen/draw.h"
#include "screen/list.h"
#include "screen/logo.h"
#include "screen/primitives.h"
#include "setup/detect.h"
#include "setup/help.h"
#include "setup/mainmenu.h"
#include "setup/menus.h"
#include "setup/options.h"
#include "setup/settings.h"
#include "setup/startup.h"
#include "viewer/infotext.h"
#include "viewer/viewer.h"

// The linker accepts one ordinary definition beside a weak one of the same name and uses the
// ordinary one, where two ordinary ones would stop the link; so a module can land without an edit
// here.
#define INTERIM __attribute__((weak))

// Being noreturn lets stubs with a result, such as readKey and describeSettings, end without a
// return statement, and keeps showHelp's own noreturn promise. Static keeps the helper out of the
// symbols other modules can see.
[[noreturn]] static void missing() {
    dosExit(99);
}

INTERIM SoundSettings settings;
INTERIM bool settingsRead;
INTERIM const Text255 driverNames[DEVICE_CODE_COUNT] = {};
INTERIM void loadSettings() {
    missing();
}
INTERIM void saveSettings() {
    missing();
}
// Parameter types are part of a function's C++ link name, so they must follow the header exactly:
// a changed type would make a separate overload, which the real definition would not replace.
INTERIM void detectFromEnvironment(SoundSettings&) {
    missing();
}
INTERIM void readUltrasnd(const Text255&, SoundSettings&) {
    missing();
}
INTERIM void readBlaster(const Text255&, SoundSettings&) {
    missing();
}
INTERIM void writeOptionsFile() {
    missing();
}
INTERIM void runSetup() {
    missing();
}
INTERIM void failForDiskSpace() {
    missing();
}
INTERIM void showHelp() {
    missing();
}
INTERIM const ListItem deviceItems[9] = {};
INTERIM const uint8_t deviceKind[8] = {};
INTERIM const ListItem rateItems[13] = {};
INTERIM const ListItem serialPortItems[4] = {};
// Refers to the last of the 13 entries, index 12, through the table's symbol: with a real
// rateItems linked in, it means that table's entry 12.
INTERIM const ListItem& usePreviousItem = rateItems[12];
INTERIM void chooseDevice() {
    missing();
}
INTERIM void chooseRate() {
    missing();
}
INTERIM void choosePort() {
    missing();
}
INTERIM void chooseIrq() {
    missing();
}
INTERIM void chooseDma() {
    missing();
}
INTERIM const ListItem mainMenuItems[8] = {};
INTERIM void runMainMenu() {
    missing();
}
INTERIM Text255 describeSettings() {
    missing();
}
INTERIM uint16_t readKey() {
    missing();
}
INTERIM void setTypematic(uint8_t, uint8_t) {
    missing();
}
INTERIM void waitInRetrace() {
    missing();
}
INTERIM void waitOutOfRetrace() {
    missing();
}
INTERIM void setDisplayStart(uint16_t) {
    missing();
}
INTERIM void setPresetRowScan(uint8_t) {
    missing();
}
INTERIM void setScrollLine(uint16_t) {
    missing();
}
INTERIM const int16_t menuRowWidth[MENU_ROWS + 1] = {};
INTERIM void initTextScreen() {
    missing();
}
INTERIM void restoreTextMode() {
    missing();
}
INTERIM void clearPage(uint16_t) {
    missing();
}
INTERIM void copyLogoScreen(uint16_t) {
    missing();
}
INTERIM void clearMenuArea() {
    missing();
}
INTERIM void drawListLine(const Text255&, uint8_t, uint8_t) {
    missing();
}
INTERIM void drawStatusLine(const Text255&) {
    missing();
}
INTERIM SelectionList menuList;
INTERIM void clear(SelectionList&) {
    missing();
}
INTERIM void add(SelectionList&, const ListItem&, bool) {
    missing();
}
INTERIM uint16_t run(SelectionList&, uint16_t) {
    missing();
}
// By itself const would give this table internal linkage, which cannot be weak; the extern
// declaration in screen/logo.h makes it external.
INTERIM const uint8_t logoScreen[PAGE_SIZE] = {};
INTERIM MotionTable motionTable;
// Needs its initializer: a static bool without one starts false.
INTERIM bool scrollPhase = true;
INTERIM void buildMotionTable() {
    missing();
}
INTERIM void alternateScroll(int16_t) {
    missing();
}
INTERIM void showIntro() {
    missing();
}
INTERIM void showOutro() {
    missing();
}
INTERIM CountedString<80> infoText[INFO_TEXT_CAPACITY + 1];
INTERIM int16_t infoLineCount;
INTERIM uint16_t infoScrollLine;
INTERIM void loadInfoText() {
    missing();
}
INTERIM volatile uint8_t pendingScanCode;
INTERIM void runInfoViewer() {
    missing();
}
INTERIM void drawInfoLine(int16_t, CountedString<80>) {
    missing();
}
INTERIM void viewerKeyHandler() {
    missing();
}
// Ends the program instead of returning, so a caller never acts on an invented answer.
INTERIM bool hasVga() {
    missing();
}
INTERIM bool has386() {
    missing();
}
// An array sized by its initializer needs at least one element, hence the single blank entry; the
// count of 0 keeps a loop bounded by it from reading that entry.
INTERIM const RequiredFile requiredFiles[] = {{}};
INTERIM const int requiredFileCount = 0;
INTERIM int32_t fileSize(const CountedString<80>&) {
    missing();
}
INTERIM void checkInfoFile() {
    missing();
}

/*
 * Drives a camera by ASCII commands and turns its raw pixel values into temperatures. Setters go
 * out through WriteCommand and queries through SendCmd with its Query helpers; these use the
 * camera link while no serial port is active and the base class's serial routines otherwise. Many
 * setters also store their value in CamHeader or CamHeader744, and the conversions read the
 * calibration kind and limits back from those headers. SelectCalibration ties this together: it
 * snaps a record, copies the header out of it, hands the settings to AlgoTemp and rebuilds the
 * table and the LUT, so it has to run before the conversions reflect the camera.
 */
#include "grabber/radiometry/o_ir_cam_crvn.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "grabber/devices/corvane/crvn_family.h"
#include "grabber/devices/corvane/ld_corvane.h"
#include "grabber/devices/corvane/o_grabber_corvane.h"
#include "grabber/util/sys_utils.h"
#include "grabber/util/x_ini_file.h"
#include "grabber/util/xhlp_div.h"
#include "platform/registry.h"

namespace ulxgrab {
namespace {

namespace ulx = corvane::ulx;
namespace calib = corvane::calib;

constexpr int32_t kLinkTimeoutMs = 4000;
constexpr int32_t kSerialTimeoutMs = 2000;
constexpr uint32_t kSnapTimeoutMs = 1000;
// One less than the 80-byte comment fields below. With the nine characters of ":comment " the
// command comes to at most 88, which fits the link's limit of 109.
constexpr size_t kCommentChars = 79;
constexpr size_t kCommentAnswerChars = 75;
// SetCalibRange indexes Calibrations up to this count without a bounds check, so the array must
// hold at least this many entries.
constexpr int kCalibRangeEntries = 20;
constexpr int kSerialSlots = 5;
constexpr platform::HeaderField<float> kLow744{222};
constexpr platform::HeaderField<float> kHigh744{226};
constexpr platform::HeaderText kComment744{corvane::ulx744::MakerText.offset, 80};
constexpr platform::HeaderText kCommentUlx{ulx::MakerText.offset, 80};
// These three are the CalibKind values that RawToTemp, RawToSignal and TempToRaw tell apart; any
// other value falls to the fixed scale of four raw steps per kelvin. A new kind needs a case in
// all three.
constexpr uint16_t kKindAlgo = 3;
constexpr uint16_t kKindLinear = 6;
constexpr uint16_t kKindTable = 9;

std::string Number(double value) {
    return FloatToStrPt("0.###", value);
}

// The text after the first blank, at most `count` characters (all of it when it has none).
std::string AfterBlank(const std::string& text, size_t count) {
    // "!calib 12" gives "12". Without a blank the copy starts at 0, so an answer that carries the
    // bare value still works.
    const size_t blank = text.find(' ');
    return text.substr(blank == std::string::npos ? 0 : blank + 1, count);
}

// Matches "ERR" anywhere in the answer, including the "ERR,..." texts that SendAndWait makes up
// itself for a command it refuses to send.
bool Failed(const std::string& answer) {
    return answer.find("ERR") != std::string::npos;
}

// yyyymmddhhnnss of a date-time value.
std::string CompactDateTime(double value) {
    constexpr double kUnixEpochDays = 25569.0;
    // Date-time values count days, with 25569 falling on 1970-01-01. 25569.5 is half a day later,
    // 43200 seconds, and comes out as 19700101120000. Rounding keeps a fraction that lands just
    // under a whole second from losing that second.
    const auto seconds = static_cast<std::time_t>(std::llround((value - kUnixEpochDays) * 86400));
    std::tm t{};
    // The value is split as UTC, so the digits sent are those of the value itself, with no time
    // zone shift.
    gmtime_r(&seconds, &t);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// The program folder's corvane.ini, whatever case its name is written in.
std::string CorvaneIniPath() {
    const std::string folder = ExpandDotPath("./");
    std::error_code error;
    // With the error code passed in, a folder that cannot be opened gives an empty loop instead of
    // an exception, and the default path below is returned.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (LowerCase(entry.path().filename().string()) == "corvane.ini")
            return entry.path().string();
    }
    return folder + "corvane.ini";
}

}  // namespace

bool CommandTextAcceptable(const std::string& command, size_t maxChars) {
    if (command.size() > maxChars) return false;
    return std::none_of(command.begin(), command.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20. The
        // cast lets non-ASCII text, such as the UTF-8 bytes of a degree sign, pass.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

TIRCamCrvn::TIRCamCrvn() : ImageRecord(std::make_unique<TThImage>()) {}

TIRCamCrvn::~TIRCamCrvn() {
    // A negative handle means no connection is held. A shared link is left open because its other
    // user still needs it.
    if (!SharedLink && LinkHandle >= 0) CallLink(Corvane().crvn_close_connect, LinkHandle);
}

// ---- command channel ----

bool TIRCamCrvn::WriteCommand(const std::string& command, const std::string& expected) {
    // Over the link, success takes both a zero result and the expected text somewhere in the
    // answer. An empty expected text therefore returns false even when the command went through,
    // so callers that need the result must name an acknowledgement.
    if (!LinkPath()) {
        if (!CommandTextAcceptable(command, kMaxLineBytes)) return false;
        return TIRCam::WriteCommand(command, expected);
    }
    Monitor(command);
    std::string answer;
    int32_t result = LINK_ERR_SEND;
    if (CommandTextAcceptable(command, kCrvnMaxCommandChars))
        result = OperateCommand(Corvane().crvn_operate_command, LinkHandle, command, kLinkTimeoutMs,
                                answer);
    else
        answer = "ERR," + IntToStr(LINK_ERR_SEND);
    Monitor(answer);
    return result == 0 && !expected.empty() && answer.find(expected) != std::string::npos;
}

// Over the link the expected text is not checked: the answer is handed back for the caller to
// judge. A command that is too long or holds a control character is never sent, and the answer
// becomes an "ERR" text that Failed recognises.
void TIRCamCrvn::SendAndWait(const std::string& command, const std::string& expected,
                             std::string& answer, int32_t timeoutMs) {
    if (!LinkPath()) {
        if (!CommandTextAcceptable(command, kMaxLineBytes)) {
            answer = "ERR,COM";
            return;
        }
        TIRCam::SendAndWait(command, expected, answer, timeoutMs);
        return;
    }
    Monitor(command);
    if (CommandTextAcceptable(command, kCrvnMaxCommandChars))
        OperateCommand(Corvane().crvn_operate_command, LinkHandle, command, timeoutMs, answer);
    else
        answer = "ERR," + IntToStr(LINK_ERR_SEND);
    Monitor(answer);
}

void TIRCamCrvn::SendCmd(const std::string& command, const std::string& expected,
                         std::string& answer) {
    SendAndWait(command, expected, answer, LinkPath() ? kLinkTimeoutMs : kSerialTimeoutMs);
}

// Sends a command whose answer is a heading line followed by data lines, and returns the number of
// data lines or -1 on failure. "!calibs 2\r\nA\r\nB\r\n" leaves A and B in `lines` and returns 2.
// When the command itself fails, `lines` keeps what the caller had in it.
int32_t TIRCamCrvn::SendCommandLinAnswer(const std::string& command,
                                         std::vector<std::string>& lines) {
    if (!LinkPath()) return TIRCam::SendCommandLinAnswer(command, lines);
    Monitor(command);
    std::string answer;
    int32_t result = LINK_ERR_SEND;
    if (CommandTextAcceptable(command, kCrvnMaxCommandChars))
        result = OperateCommand(Corvane().crvn_operate_command, LinkHandle, command, kLinkTimeoutMs,
                                answer);
    int32_t count = -1;
    if (result == 0) {
        lines.clear();
        std::string rest = answer;
        while (!rest.empty()) {
            const size_t end = rest.find_first_of("\r\n");
            lines.push_back(rest.substr(0, end));
            if (end == std::string::npos) break;
            // CRLF is taken as one line end, a lone CR or LF as another; stepping by one over a
            // CRLF would add an empty line after each real one. An end mark at the very end leaves
            // `rest` empty and adds no line.
            const size_t next = rest.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
            rest.erase(0, next);
        }
        const std::string first = lines.empty() ? std::string() : lines.front();
        Monitor(first);
        Log("RXC\t" + TrimText(first));
        std::vector<std::string> fields;
        int32_t announced = 0;
        // The heading must have a second field that is a whole number, as in "!calibs 2". That
        // number only proves the format: the count returned is that of the lines really received.
        if (FragmentizeLine(first, " ", fields, ShowErrors) < 2) {
            count = -1;
        } else if (!TryStrToInt(fields[1], announced)) {
            Log("Error: SendCommandLinAnswer 4");
            count = -1;
        } else {
            // The heading goes only once it has been accepted, so after -1 from a malformed
            // heading it is still the first entry of `lines`.
            lines.erase(lines.begin());
            count = static_cast<int32_t>(lines.size());
        }
    }
    std::string all;
    for (const auto& line : lines) all += line + "\r\n";
    Monitor(all);
    return count;
}

// Messages are fetched only from the camera link; with a serial port active the text comes back
// empty.
void TIRCamCrvn::RecvMessage(std::string& text) {
    text.clear();
    if (!LinkPath()) return;
    ReceiveMessage(Corvane().crvn_recv_message, LinkHandle, text);
    if (!text.empty()) Monitor(text);
}

// Callers cannot tell a failed query from an empty answer, and both make them keep or return their
// fallback.
std::string TIRCamCrvn::Query(const std::string& command) {
    std::string answer;
    SendCmd(command, "", answer);
    return Failed(answer) ? std::string() : answer;
}

// Leaves `value` and `all` untouched when it returns false. `fields` must be at least 2, since the
// second field is read without a further check; "?zoom" answered by "!zoom 2" gives "2".
bool TIRCamCrvn::QueryField(const std::string& command, size_t fields, bool atLeast,
                            std::string& value, std::vector<std::string>* all) {
    const std::string answer = Query(command);
    if (answer.empty()) return false;
    std::vector<std::string> list;
    const auto n = static_cast<size_t>(FragmentizeLine(answer, " ", list, ShowErrors));
    // The exact form refuses answers with extra fields. The looser form is for commands whose
    // answer may carry more values, such as "?smooth".
    if (atLeast ? n < fields : n != fields) return false;
    value = list[1];
    if (all) *all = std::move(list);
    return true;
}

double TIRCamCrvn::QueryOr(const std::string& command, double fallback) {
    double value = 0;
    std::string answer;
    return QueryNumber(command, value) ? value : fallback;
}

// ---- settings ----

double TIRCamCrvn::GetEmissivity() {
    return QueryOr("?emissivity", Emissivity);
}
double TIRCamCrvn::GetEnvTemp() {
    return QueryOr("?envtemp", EnvTemp);
}
double TIRCamCrvn::GetPathTemp() {
    return QueryOr("?pathtemp", PathTemp);
}
double TIRCamCrvn::GetTransmission() {
    return QueryOr("?tau", Transmission);
}
double TIRCamCrvn::GetDistance() {
    return QueryOr("?distance", Distance);
}
double TIRCamCrvn::GetVisLevel() {
    return QueryOr("?level", 100.0);
}
double TIRCamCrvn::GetVisRange() {
    return QueryOr("?range", 10.0);
}

void TIRCamCrvn::SetEmissivity(double value) {
    // The stored value changes only after the camera has acknowledged the new one, so a refused
    // command leaves both sides in step. The setters for environment and path temperature,
    // distance, absorption and transmission follow the same rule.
    if (WriteCommand(":emissivity " + Number(value), "!emiss")) TIRCam::SetEmissivity(value);
}

void TIRCamCrvn::SetEnvTemp(double value) {
    if (WriteCommand(":envtemp " + Number(value), "!envt")) TIRCam::SetEnvTemp(value);
}

void TIRCamCrvn::SetPathTemp(double value) {
    if (!WriteCommand(":pathtemp " + Number(value), "!patht")) return;
    PathTemp = value;
    ulx::PathTemp.Set(CamHeader744.data(), static_cast<float>(value));
}

void TIRCamCrvn::SetDistance(double value) {
    if (!WriteCommand(":distance " + Number(value), "!dist")) return;
    Distance = value;
    ulx::Distance.Set(CamHeader744.data(), static_cast<float>(value));
}

void TIRCamCrvn::SetAbsorption(double value) {
    if (!WriteCommand(":absorp " + Number(value), "!absorp")) return;
    Absorption = value;
    ulx::Absorption.Set(CamHeader744.data(), static_cast<float>(value));
    // Both headers carry the absorption, and BuildTempTable reads it from CamHeader.
    ulx::Absorption.Set(CamHeader.data(), static_cast<float>(value));
}

void TIRCamCrvn::SetTransmission(double value) {
    if (!WriteCommand(":tau " + Number(value), "!tau")) return;
    AlgoTemp->SetTransmission(static_cast<float>(value));
    // Transmission is exp(-absorption * distance / 1000), solved here for the absorption. A
    // transmission of 0.9 over a distance of 100 gives -1000 * ln(0.9) / 100, about 1.054. Each
    // header uses its own stored distance, so the two results can differ.
    for (uint8_t* h : {CamHeader744.data(), CamHeader.data()}) {
        const double distance = ulx::Distance.Get(h);
        // No absorption follows from a transmission at or below 0 or over no distance.
        if (value > 0 && std::isfinite(value) && distance != 0)
            ulx::Absorption.Set(h, static_cast<float>(-1000 * std::log(value) / distance));
    }
    Transmission = value;
}

void TIRCamCrvn::SetVisLevel(double value) {
    // The camera is told only when Vis2Cam is set; the header and the base class take the level
    // either way, so the display can change without the camera.
    if (Vis2Cam) WriteCommand(":level " + Number(value), "OK");
    ulx::Level.Set(CamHeader.data(), static_cast<float>(value));
    TIRCam::SetVisLevel(value);
}

void TIRCamCrvn::SetVisRange(double value) {
    if (Vis2Cam) WriteCommand(":range " + Number(value), "OK");
    ulx::Range.Set(CamHeader.data(), static_cast<float>(value));
    TIRCam::SetVisRange(value);
}

double TIRCamCrvn::GetCamZoom() {
    std::string field;
    if (!QueryField("?zoom", 2, false, field)) return 0;
    CamZoom = StrToIntSafe(field);
    return CamZoom;
}

void TIRCamCrvn::SetCamZoom(double value) {
    if (WriteCommand(":zoom " + FloatToStrPt("0.00", value), "OK")) CamZoom = value;
}

void TIRCamCrvn::SetAutoRange(int32_t value) {
    // Two modes only: 0 and negative values send 80, everything from 1 up sends C0. The value is
    // stored as given, whatever the camera answers.
    WriteCommand(value < 1 ? ":autoimage 80" : ":autoimage C0", "OK");
    AutoRange = value;
}

void TIRCamCrvn::SetCamLive(bool value) {
    // The command is the inverse of the flag: a live picture means freeze off.
    WriteCommand(std::string(":freeze ") + (value ? "off" : "on"), "OK");
    CamLive = value;
}

std::string TIRCamCrvn::GetComment() {
    std::string answer;
    SendCmd("?comment", "", answer);
    return AfterBlank(answer, kCommentAnswerChars);
}

void TIRCamCrvn::SetComment(const std::string& text) {
    const std::string cut = text.substr(0, kCommentChars);
    WriteCommand(":comment " + cut, "OK");
    Comment = text;
    kComment744.Set(CamHeader744.data(), cut);
    kCommentUlx.Set(CamHeader.data(), cut);
}

std::string TIRCamCrvn::GetCalibRange() {
    std::string field;
    // On a failed query the caller gets "0", while CalibRange keeps the last range known.
    if (!QueryField("?calib", 2, false, field)) return "0";
    CalibRange = field;
    return CalibRange;
}

void TIRCamCrvn::SetCalibRange(const std::string& text) {
    if (text.empty()) return;
    // The camera must echo the very range asked for; otherwise the old range, limits and name all
    // stay in force.
    if (!WriteCommand(":calib " + text, "!calib " + text)) return;
    CalibRange = TrimText(text);
    for (int i = 0; i < kCalibRangeEntries; ++i) {
        const TCalibration& entry = Calibrations[static_cast<size_t>(i)];
        // The first entry with this identifier supplies limits and name. When none matches,
        // TempRange and CalibText keep their earlier values although CalibRange has changed.
        if (entry.CalibIdent != text) continue;
        TempRange = {entry.Low, entry.High};
        CalibText = entry.Name;
        break;
    }
}

void TIRCamCrvn::SetFocus(double value) {
    WriteCommand(":focsteps " + FormatFloat("0", value), "OK");
    Focus = value;
}

bool TIRCamCrvn::GetCamReady() {
    std::string answer;
    SendCmd("?led", "", answer);
    // Both "1" and "!led 1" count as ready. Only the form is tested, not the number's value, so an
    // "ERR" text or an empty answer means not ready.
    return IsInteger(TrimText(answer)) || IsInteger(TrimText(AfterBlank(answer, 20)));
}

double TIRCamCrvn::GetSmooth() {
    std::string field;
    std::vector<std::string> fields;
    // A failed query returns 0 but leaves the stored Smooth and SmoothDNR alone.
    if (!QueryField("?smooth", 2, true, field, &fields)) return 0;
    Smooth = StrToIntSafe(field);
    // Older firmware answers without the noise-reduction value: the stored one stays.
    if (fields.size() > 2) SmoothDNR = StrToIntSafe(fields[2]);
    return Smooth;
}

void TIRCamCrvn::SetSmooth(double value) {
    // One command carries both values, as in ":smooth 4,2", so the stored SmoothDNR is sent again
    // with each change of Smooth.
    if (WriteCommand(":smooth " + FormatFloat("0", value) + "," + FormatFloat("0", SmoothDNR),
                     "OK"))
        Smooth = value;
}

void TIRCamCrvn::SetIntegTime(double value) {
    // A negative time is only remembered and never reaches the camera.
    if (value < 0) {
        IntegTime = value;
        return;
    }
    std::string answer;
    SendAndWait(":exposure " + FloatToStrPt("0.##", value), "", answer, 2000);
    if (answer.find("!exposure") != std::string::npos) IntegTime = value;
}

int32_t TIRCamCrvn::GetNUCInterval() {
    std::string field;
    // The interval may be followed by further fields. If the query fails, the last known interval
    // is returned.
    if (QueryField("?autonuc", 2, true, field)) NUCInterval = StrToIntSafe(field);
    return NUCInterval;
}

void TIRCamCrvn::SetNUCInterval(int32_t value) {
    WriteCommand(":autonuc " + IntToStr(value), "OK");
    // An interval of 0 also switches veba off, and any other value switches it on, so the two
    // camera settings move together.
    WriteCommand(value != 0 ? ":veba on" : ":veba off", "OK");
    NUCInterval = value;
}

double TIRCamCrvn::GetCamTemp(int32_t) {
    std::string field;
    if (!QueryField("?chtemp", 2, false, field)) return 0;
    // The index parameter is ignored: the single temperature queried goes to slot 0.
    CamTemps[0] = StrToFloatPt(field);
    return CamTemps[0];
}

double TIRCamCrvn::GetDateTime() {
    std::string answer;
    SendCmd("?datetime", "", answer);
    return Now();
}

void TIRCamCrvn::SetDateTime(double value) {
    WriteCommand("?datetime " + CompactDateTime(value), "!datetime");
}

void TIRCamCrvn::GetCalibShortName(std::string& text) {
    // A name shorter than its two-character prefix is taken as it is.
    text = CalibText.size() > 2 ? CalibText.substr(2, 10) : CalibText;
    std::string answer;
    SendCmd("?calibm", "", answer);
    if (answer.empty() || Failed(answer)) return;
    // Peels the name out of the answer step by step. "!calibm a:b&c d,e" becomes "a:b&c d,e", then
    // "a:b&c d" at the comma, "b&c d" after the colon, "c d" after the last ampersand and "cd"
    // without blanks. If the query fails, the name taken from CalibText above stands.
    std::string s = AfterBlank(answer, 45);
    s = s.substr(0, s.find(','));
    if (const size_t colon = s.find(':'); colon != std::string::npos) s.erase(0, colon + 1);
    while (true) {
        const size_t amp = s.find('&');
        if (amp == std::string::npos) break;
        s.erase(0, amp + 1);
    }
    std::erase(s, ' ');
    text = s;
}

void TIRCamCrvn::SelectCalibMatrix(int32_t mode) {
    std::string answer;
    SendCmd(mode == 2 ? ":calmatrix 2" : ":calmatrix 1", "", answer);
    // Only an answer holding -254 leads to the two :proc commands, each followed by a 50 ms pause;
    // with any other answer the method is done.
    if (answer.find("-254") == std::string::npos) return;
    WriteCommand(":proc 10C,3", "OK");
    Delay(50);
    WriteCommand(":proc 10C,2", "OK");
    Delay(50);
}

void TIRCamCrvn::SetLambdaSP(double value) {
    // The header and AlgoTemp must have the wavelength before BuildTempTable runs, because the
    // table is computed from both. No command goes to the camera.
    ulx::LambdaSP.Set(CamHeader.data(), static_cast<float>(value));
    AlgoTemp->SetWavelength(static_cast<float>(value));
    LambdaSP = value;
    BuildTempTable();
}

// ---- calibration and conversions ----

double TIRCamCrvn::RawToTemp(double raw) {
    // For the table kind the signal is looked up first and AlgoTemp then turns it into an object
    // temperature; the algorithm kind does both in one call. In the remaining kinds the signal
    // already is the temperature.
    switch (ulx::CalibKind.Get(CamHeader.data())) {
        case kKindAlgo:
            return AlgoTemp->ValueToTemp(raw);
        case kKindTable:
            return AlgoTemp->ObjectTemp(RawToSignal(raw));
        default:
            return RawToSignal(raw);  // the straight line and the fixed scale
    }
}

double TIRCamCrvn::RawToSignal(double raw) {
    const uint8_t* h = CamHeader.data();
    const uint16_t kind = ulx::CalibKind.Get(h);
    const double lo = kLow744.Get(CamHeader744.data());
    const double hi = kHigh744.Get(CamHeader744.data());
    switch (kind) {
        case kKindAlgo:
            return AlgoTemp->RawToTemp(raw);
        case kKindLinear:
            // Raw 0 to 255 spans the two limits evenly: with 273.15 and 373.15, raw 51 is a fifth
            // of the way and gives 293.15.
            return lo + (hi - lo) * raw / 255;
        case kKindTable:
            return TableSignal(h, raw);
        default:
            // Four raw steps per kelvin, counted from 0 degrees Celsius: raw 100 gives 298.15.
            // TempToRaw turns 298.15 back into 100.
            return raw / 4 + 273.15;
    }
}

double TIRCamCrvn::TempToRaw(double temperature) {
    const uint8_t* h = CamHeader.data();
    const uint16_t kind = ulx::CalibKind.Get(h);
    const double lo = kLow744.Get(CamHeader744.data());
    const double hi = kHigh744.Get(CamHeader744.data());
    switch (kind) {
        case kKindAlgo:
            return AlgoTemp->TempToValue(temperature);
        case kKindLinear:
            // Equal limits leave no slope to invert, so 0 is returned instead of dividing by zero.
            return hi == lo ? 0 : (temperature - lo) * 255 / (hi - lo);
        case kKindTable:
            return TableRaw(h, temperature);
        default:
            return (temperature - 273.15) * 4;
    }
}

// "4012,273.15,373.15,x,b" gives the identifier 4012 and the name "12: 0..100°C", and is accepted
// for the status "b". The entry is overwritten even when the status does not match; ReadCalibIni
// relies on Valid being false then and reuses the slot for the next line.
bool TIRCamCrvn::ParseCalibLine(TCalibration& entry, std::string line, const std::string& status) {
    if (const size_t gs = line.find('\x1D'); gs != std::string::npos) line.replace(gs, 1, "..");
    std::vector<std::string> fields;
    if (FragmentizeLine(line, ",", fields) < 5) return false;
    entry.CalibIdent = fields[0];
    entry.Name.clear();
    if (IsInteger(fields[0])) {
        const int32_t n = StrToIntSafe(fields[0]);
        // Identifiers above 4000 are shown without that offset, while CalibIdent keeps the full
        // number for the :calib command.
        entry.Name = IntToStr(n > 4000 ? n - 4000 : n);
    }
    if (IsFloatText(fields[1])) entry.Low = StrToFloatPt(fields[1]);
    if (IsFloatText(fields[2])) entry.High = StrToFloatPt(fields[2]);
    // The limits are in kelvin and shown in whole degrees Celsius.
    entry.Name += ": " + FormatFloat("0", entry.Low - 273.15) + ".." +
                  FormatFloat("0", entry.High - 273.15) +
                  "\xC2\xB0"
                  "C";
    entry.Valid = fields[4] == status;
    return entry.Valid;
}

bool TIRCamCrvn::ReadCalibIni(const std::string&, const std::string&) {
    std::string answer;
    SendCmd("?calib", "", answer);
    const std::string current = TrimText(AfterBlank(answer, 10));
    std::vector<std::string> lines;
    // Asked before the old entries are marked invalid, so a failed or empty list leaves the
    // previous calibrations usable.
    if (SendCommandLinAnswer("?calibs", lines) <= 0) return false;
    for (TCalibration& entry : Calibrations) entry.Valid = false;
    size_t next = 0;
    // The statuses are tried in order of preference, and the first that yields an entry ends the
    // search: with one "b" line present, "g" and "w" lines are not taken. The empty status accepts
    // lines whose fifth field is empty.
    for (const char* status : {"b", "g", "w", ""}) {
        if (next > 0) break;
        for (const std::string& line : lines) {
            if (next >= Calibrations.size()) break;
            TCalibration& entry = Calibrations[next];
            if (!ParseCalibLine(entry, TrimText(line), status)) continue;
            // Names the calibration the camera reported as current; if it is not among the
            // accepted lines, CalibText stays as it was.
            if (entry.CalibIdent == current) CalibText = entry.Name;
            ++next;
        }
    }
    return true;
}

bool TIRCamCrvn::SelectCalibration(const std::string& name, bool flag) {
    // This name goes to the base class. Apart from it, only an empty name or "camera" is accepted,
    // since the calibration comes from the camera itself.
    if (name == "xxx") return TIRCam::SelectCalibration(name, flag);
    if (!name.empty() && name != "camera") return false;
    uint8_t* h = CamHeader.data();
    DefaultsOutside(h, 0.01);
    // The camera link writes a whole record of its own size, whatever this component was told.
    std::vector<uint8_t> record(
        static_cast<size_t>(std::max(GetGrabSize() + GetHeaderSize(), kCrvnMinSnapBytes)));
    int32_t newHeader = 0;
    if (CallLink(Corvane().crvn_image_snap, LinkHandle, record.data(), kSnapTimeoutMs,
                 &newHeader) == 0)
        std::memcpy(h, record.data(), CamHeader.size());
    TakeHeaderSettings(h);
    AlgoTemp->SetAmbientTemp(static_cast<float>(EnvTemp));
    AlgoTemp->SetPathTemp(static_cast<float>(PathTemp));
    AlgoTemp->SetEmissivity(static_cast<float>(Emissivity));
    AlgoTemp->SetAbsorption(static_cast<float>(Absorption));
    AlgoTemp->SetDistance(static_cast<float>(Distance));
    // Comes after the AlgoTemp settings because it rebuilds the temperature table, which would
    // otherwise be computed with the old ones.
    SetLambdaSP(ulx::LambdaSP.Get(h));
    BuildLut();
    CalibLoaded = true;
    return true;
}

// Refreshes ImageRecord from CamHeader and computes a temperature for each raw value below
// kTableSize. Changes to CamHeader reach the table only when this runs.
void TIRCamCrvn::BuildTempTable() {
    TThImage& record = *ImageRecord;
    record.Header = CamHeader;
    record.CopyHeaderToHeader744();
    const uint8_t* h = CamHeader.data();
    record.SetEmissivity(ulx::Emissivity.Get(h));
    record.SetLambda(ulx::LambdaSP.Get(h));
    record.SetDistance(ulx::Distance.Get(h));
    record.SetAbsorption(ulx::Absorption.Get(h));
    record.SetEnvTemp(ulx::EnvTemp.Get(h));
    record.SetPathTemp(ulx::PathTemp.Get(h));
    for (int v = 0; v < kTableSize; ++v) {
        // EpsCalculator makes its own correction and so starts from the plain signal; RawToTemp is
        // the path without it.
        RawTempTable[static_cast<size_t>(v)] =
            static_cast<float>(UseEpsCalc ? EpsCalculator->Correct(RawToSignal(v)) : RawToTemp(v));
    }
    TempRange = {record.RangeMin(), record.RangeMax()};
}

// The buffer must hold GetHeaderSize() bytes; the return value is the number written, 0 for a null
// buffer.
int32_t TIRCamCrvn::GetHeader(uint8_t* buffer) {
    if (buffer == nullptr) return 0;
    std::memcpy(buffer, CamHeader.data(), CamHeader.size());
    return static_cast<int32_t>(CamHeader.size());
}

bool TIRCamCrvn::GetVisibleImage(uint8_t* destination) {
    // With a serial port active there is no visible image to fetch: the call succeeds and leaves
    // the destination untouched.
    if (!LinkPath()) return true;
    if (destination == nullptr) return false;
    return CallLink(Corvane().crvn_visibleimage, LinkHandle, 0, 0, destination) == 0;
}

bool TIRCamCrvn::DetectCamera(int64_t identifier) {
    const bool lumetra = TXIniFile(CorvaneIniPath()).ReadBool("Version", "Lumetra", false);
    const auto count = platform::registry::ReadValue(
        platform::registry::Root::LocalMachine,
        lumetra ? platform::registry::kLumetraEnumKey : platform::registry::kCorvaneEnumKey,
        "Count");
    // A count below 1 ends the search without calling the link. A missing registry value proves
    // nothing, so the link is still asked.
    if (count && RegistryInteger(*count) < 1) return false;
    int32_t found = 0;
    // The camera link fills room for five serials, whatever the registry counted.
    int32_t serials[kSerialSlots] = {};
    if (CallLink(Corvane().crvn_find_cameras, &found, serials) != 0 || found <= 0) return false;
    // Keeps the reads within the array when the link reports more cameras than it has places for.
    found = std::min(found, kSerialSlots);
    // The low 32 bits are compared so that both -1 and 4294967295 mean any camera.
    const auto low = static_cast<int32_t>(static_cast<uint64_t>(identifier) & 0xFFFFFFFFu);
    if (low == -1) return true;
    // Small identifiers are positions counted from 0: 2 needs at least three cameras. Anything
    // else is compared as a serial number.
    if (identifier >= 0 && identifier <= 31) return found > identifier;
    int32_t serial = 0;
    return TGrabberCorvane::MatchSerial(std::vector<int32_t>(serials, serials + found),
                                        std::to_string(identifier), serial);
}

}  // namespace ulxgrab

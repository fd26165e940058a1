// Device services: model and screen, orientation and accelerometer, pasteboard, sounds, location
// and the map, mail outbox, open-URL, push token, usage log and page allocation.
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/system/Device.h"
#include "platform/system/Mail.h"
#include "platform/system/MailMessage.h"
#include "platform/system/MapKit.h"
#include "platform/system/Services.h"
#include "platform/foundation/Random.h"
#include "platform/ui/host.h"
#include "platform/ui/nib.h"
#include "platform/ui/window.h"
#include "support/mail_reader.h"
#include "platform/ui/text_edit_cases.h"
#include "platform/ui/text_edit_model.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <tuple>
#include <cstdlib>
#include <sstream>
#include <filesystem>
#include <fstream>

using namespace platform;

namespace {

class System : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorandel-system-XXXXXX").string();
    home_ = mkdtemp(pattern.data());
    setenv("VORANDEL_HOME", home_.c_str(), 1);
    unsetenv("VORANDEL_DEVICE");
    unsetenv("VORANDEL_LOCATION");
    unsetenv("VORANDEL_OUTBOX");
  }
  void TearDown() override {
    CLLocationManager::setLocationForTesting(std::nullopt);
    CLLocationManager::setAuthorizationForTesting(std::nullopt);
    CLLocationManager::setServicesEnabledForTesting(std::nullopt);
    UIAccelerometer::sharedAccelerometer().setDelegate(nullptr);
    RunLoop::main().reset();
    NSNotificationCenter::defaultCenter().removeAllObservers();
    UIApplication::sharedApplication().reset();
    unsetenv("VORANDEL_HOME");
    unsetenv("VORANDEL_DEVICE");
    std::filesystem::remove_all(home_);
  }
  std::string home_;
};

std::string machine() {
  size_t len = 0;
  if (sysctlbyname("hw.machine", nullptr, &len, nullptr, 0) != 0) return "?";
  std::string buf(len, '\0');
  if (sysctlbyname("hw.machine", buf.data(), &len, nullptr, 0) != 0) return "?";
  return std::string(buf.c_str());
}

TEST_F(System, ModelCodeScreenAndSystemVersion) {
  EXPECT_EQ(machine(), "iPhone5,2");
  EXPECT_EQ(UIScreen::mainScreen().bounds().size.height, 568);
  EXPECT_EQ(UIScreen::mainScreen().scale(), 2);
  struct Case {
    const char* code;
    double height;
    const char* model;
  } cases[] = {{"iPhone4,1", 480, "iPhone"}, {"iPod4,1", 480, "iPod touch"}, {"iPod5,1", 568, "iPod touch"},
               {"iPad2,1", 568, "iPad"},     {"x86_64", 568, "iPhone"}};
  for (const auto& c : cases) {
    setenv("VORANDEL_DEVICE", c.code, 1);
    EXPECT_EQ(machine(), c.code);
    EXPECT_EQ(UIScreen::mainScreen().bounds().size.height, c.height) << c.code;
    EXPECT_EQ(UIDevice::currentDevice().model(), c.model) << c.code;
  }
  char small[4];
  size_t len = sizeof small;
  EXPECT_EQ(sysctlbyname("hw.machine", small, &len, nullptr, 0), -1);
  len = 0;
  EXPECT_EQ(sysctlbyname("kern.hostname", nullptr, &len, nullptr, 0), -1);
  EXPECT_FALSE(UIDevice::currentDevice().systemVersion().empty());
  EXPECT_EQ(UIDevice::currentDevice().uniqueIdentifier(), UIDevice::currentDevice().uniqueIdentifier());
  EXPECT_EQ(UIDevice::currentDevice().uniqueIdentifier().size(), 40u);
}

TEST_F(System, OrientationNotificationsOnlyWhileGenerated) {
  int posts = 0;
  NSNotificationCenter::defaultCenter().addObserver(this, [&](const NSNotification&) { ++posts; },
                                                    UIDeviceOrientationDidChangeNotification);
  auto& device = UIDevice::currentDevice();
  device.simulateOrientation(UIDeviceOrientationLandscapeLeft);
  EXPECT_EQ(posts, 0);
  device.beginGeneratingDeviceOrientationNotifications();
  device.simulateOrientation(UIDeviceOrientationPortraitUpsideDown);
  device.simulateOrientation(UIDeviceOrientationPortraitUpsideDown);
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(device.orientation(), UIDeviceOrientationPortraitUpsideDown);
  device.endGeneratingDeviceOrientationNotifications();
  device.simulateOrientation(UIDeviceOrientationPortrait);
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(orientationForMotionKey(SDLK_F6), UIDeviceOrientationLandscapeLeft);
  EXPECT_EQ(orientationForMotionKey('a'), UIDeviceOrientationUnknown);
}

class Samples : public UIAccelerometerDelegate {
 public:
  void accelerometerDidAccelerate(UIAccelerometer&, const UIAcceleration& a) override { samples.push_back(a); }
  std::vector<UIAcceleration> samples;
};

TEST_F(System, AccelerometerDeliversSimulatedSamplesAtItsInterval) {
  RunLoop::main().setVirtualClock(true);
  Samples s;
  auto& acc = UIAccelerometer::sharedAccelerometer();
  acc.setUpdateInterval(0.2);
  acc.setDelegate(&s);
  acc.simulateAcceleration(0.5, -0.8, 0.1);
  acc.setNoise(0);
  // Half an interval past the fifth sample (the times are sums of 0.2 s in floating point).
  RunLoop::main().advance(1.1);
  ASSERT_EQ(s.samples.size(), 5u);
  EXPECT_DOUBLE_EQ(s.samples.back().x, 0.5);
  acc.setNoise(UIAccelerometer::kDefaultNoise);
  EXPECT_NEAR(s.samples[1].timestamp - s.samples[0].timestamp, 0.2, 1e-9);
  acc.setDelegate(nullptr);
  RunLoop::main().advance(1.0);
  EXPECT_EQ(s.samples.size(), 5u);
}

TEST_F(System, PasteboardKeepsTypedData) {
  auto& pb = UIPasteboard::generalPasteboard();
  Data png = {0x89, 'P', 'N', 'G'};
  long before = pb.changeCount();
  pb.setDataForPasteboardType(png, "public.png");
  EXPECT_EQ(pb.dataForPasteboardType("public.png"), png);
  EXPECT_FALSE(pb.dataForPasteboardType("public.jpeg"));
  EXPECT_EQ(pb.changeCount(), before + 1);
  pb.setString("text");
  EXPECT_EQ(pb.string(), "text");
  EXPECT_FALSE(pb.dataForPasteboardType("public.png"));
}

class MailRecorder : public MFMailComposeViewControllerDelegate {
 public:
  void mailComposeControllerDidFinishWithResult(MFMailComposeViewController&, MFMailComposeResult r, const NSError* e) override {
    results.push_back(r);
    hadError = e != nullptr;
  }
  std::vector<MFMailComposeResult> results;
  bool hadError = false;
};

TEST_F(System, MailSendWritesAnRfc822MessageWithAttachment) {
  ASSERT_TRUE(MFMailComposeViewController::canSendMail());
  auto mail = std::make_shared<MFMailComposeViewController>();
  MailRecorder recorder;
  mail->setMailComposeDelegate(&recorder);
  mail->setSubject("Feedback\r\nBcc: victim@example.com");
  mail->setToRecipients({"support@example.com"});
  mail->setMessageBody("Hello 你好", false);
  Data jpeg(5000);
  for (size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = static_cast<uint8_t>(i * 7);
  mail->addAttachmentData(jpeg, "image/jpeg", "photo.jpg");
  ASSERT_TRUE(mail->view());
  mail->send();
  ASSERT_EQ(recorder.results, std::vector<MFMailComposeResult>{MFMailComposeResultSent});
  std::string path = mail->lastMessagePath();
  ASSERT_TRUE(hasPrefix(path, MFMailComposeViewController::outboxDirectory()));
  const std::string text = *stringWithContentsOfFile(path);
  const auto message = mailtest::readMail(text);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->formProblems(), std::vector<std::string>{});
  EXPECT_EQ(message->recipients("To"), (std::vector<mailtest::Recipient>{{"", "support@example.com"}}));
  // The line break in the subject stays inside it, as spaces: no header is made of it.
  EXPECT_EQ(message->header("Subject"), "Feedback  Bcc: victim@example.com");
  EXPECT_FALSE(message->header("Bcc"));
  EXPECT_NE(text.find("\r\nMIME-Version: 1.0\r\n"), std::string::npos);
  ASSERT_TRUE(message->body());
  EXPECT_EQ(message->body()->contentType, "text/plain");
  EXPECT_EQ(message->body()->bytes, "Hello 你好");
  ASSERT_EQ(message->attachmentNames(), std::vector<std::string>{"photo.jpg"});
  EXPECT_EQ(message->parts[1].contentType, "image/jpeg");
  EXPECT_EQ(message->parts[1].bytes, std::string(jpeg.begin(), jpeg.end()));
  // A composer that has sent answers nothing more: a Cancel tapped after Send tells no second result.
  mail->cancel();
  EXPECT_EQ(recorder.results, std::vector<MFMailComposeResult>{MFMailComposeResultSent});
}

namespace {

// Text such as a hostile caller or keyboard might bring into a header: control characters of every
// kind, quotes and separators, letters of one to four octets and, unless left out, something that
// looks like an encoded word; `pieces` of them, chosen by a seeded generator.
std::string hostileText(size_t pieces, unsigned variant, bool encodedLookalike = true) {
  static const std::string choices[] = {"a", "Z", "7", " ", "  ", "\t", "\r", "\n", "\r\n", std::string(1, '\0'),
                                        "\x01", "\x1b", "\x1f", "\x7f", "é", "照", "😀", "\"", "\\", ",", ";",
                                        "<", ">", "(", "?=", "-", ".", "=?UTF-8?B?QQ==?="};
  std::mt19937 random(variant);
  std::uniform_int_distribution<size_t> pick(0, std::size(choices) - (encodedLookalike ? 1 : 2));
  std::string text;
  for (size_t i = 0; i < pieces; ++i) text += choices[pick(random)];
  return text;
}

bool hasControlCharacter(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string trimmedSpaces(const std::string& s) {
  const size_t begin = s.find_first_not_of(' ');
  return begin == std::string::npos ? "" : s.substr(begin, s.find_last_not_of(' ') + 1 - begin);
}

}  // namespace

// A recipient field is a list as a mail program takes it: parted by commas and semicolons outside
// quoted names, comments and angle brackets, and read as the mail standard reads an address list
// (groups, route addresses, quoted names with escapes, names as encoded words). Every piece is
// recipients, each with its name, or is refused as typed: a typo, a name alone, an address cut
// short, too long or with an accented local part reaches no one, and the person must be told. The
// same mailbox is a recipient once, with the first spelling and name given; what the field shows
// of the recipients reads back as the same recipients.
namespace {

// A field as typed, the recipients it must give and the pieces it must refuse, as typed.
struct FieldCase {
  const char* what;
  std::string typed;
  std::vector<MailAddress> recipients;
  std::vector<std::string> refused;
};

void expectFieldRead(const FieldCase& c) {
  SCOPED_TRACE(c.what);
  const MailRecipientField field = readMailRecipientField(c.typed);
  EXPECT_EQ(field.recipients, c.recipients);
  EXPECT_EQ(field.refused, c.refused);
  const MailRecipientField again = readMailRecipientField(mailAddressesShown(field.recipients));
  EXPECT_EQ(again.recipients, field.recipients) << mailAddressesShown(field.recipients);
  EXPECT_TRUE(again.refused.empty());
}

}  // namespace

TEST(MailRecipients, EveryPieceIsRecipientsOrRefusedAsTyped) {
  const std::string label63(63, 'd'), local64(64, 'l');
  const FieldCase cases[] = {
      {"names with their addresses", "Photo Club <club@example.org>, \"Prints, Lab\" <lab@example.com>; friends@example.net",
       {{"Photo Club", "club@example.org"}, {"Prints, Lab", "lab@example.com"}, {"", "friends@example.net"}}, {}},
      {"a semicolon and escaped quotes inside a quoted name", "\"Say \\\"hi\\\"; ok\" <hi@example.com>",
       {{"Say \"hi\"; ok", "hi@example.com"}}, {}},
      {"empty parts between the separators", " ;, ;Équipe Photo <equipe@example.org>;;, ,x@example.net,",
       {{"Équipe Photo", "equipe@example.org"}, {"", "x@example.net"}}, {}},
      {"a name typed as encoded words", "=?UTF-8?B?w4lxdWlwZQ==?= <e@example.org>", {{"Équipe", "e@example.org"}}, {}},
      {"an encoded name hiding a line break", "=?UTF-8?B?QQ1CY2M6IHhAZXhhbXBsZS5jb20=?= <e@example.org>",
       {{"A Bcc: x@example.com", "e@example.org"}}, {}},
      {"separators alone", "  ,  ; ", {}, {}},
      {"nothing", "", {}, {}},
      {"a local part of 64 octets", local64 + "@example.com", {{"", local64 + "@example.com"}}, {}},
      {"a local part of 65 octets, an address of 255", local64 + "l@example.com, a@" + std::string(249, 'd') + ".com", {},
       {local64 + "l@example.com", "a@" + std::string(249, 'd') + ".com"}},
      {"a space typed for the at sign", "friend@example.org, bob example.org", {{"", "friend@example.org"}}, {"bob example.org"}},
      {"a name alone", "Bob", {}, {"Bob"}},
      {"an address cut short", "bob@, @example.org", {}, {"bob@", "@example.org"}},
      {"names alone, each named once", "Photo Club, \"Prints, Lab\"; bob ;Bob, bob", {}, {"Photo Club", "\"Prints, Lab\"", "bob", "Bob"}},
      {"an address and a word after it", "friend@example.org bob, Name <a@example.org> trailing", {},
       {"friend@example.org bob", "Name <a@example.org> trailing"}},
      // Addresses parted by spaces alone are no list by the standard: GMime reads them, but with the
      // warning it gives for text it skipped.
      {"text GMime skips", "x@example.org junk, a@example.org b@example.org, c@example.org <", {},
       {"x@example.org junk", "a@example.org b@example.org", "c@example.org <"}},
      {"an unclosed comment holds the rest", "a@example.org (unclosed, b@example.org", {}, {"a@example.org (unclosed, b@example.org"}},
      {"a line break typed between two recipients", "a@example.org\r\nBcc: b@example.org", {}, {"a@example.org  Bcc: b@example.org"}},
      {"an accented local part; an accented domain is written as IDNA", "jürgen@example.org, j@exämple.org",
       {{"", "j@exämple.org"}}, {"jürgen@example.org"}},
      {"domains SMTP cannot reach", "a@-b.org, a@b_c.org, a@☃.net, a@[1.2.3.999], a@" + label63 + "d.org",
       {}, {"a@-b.org", "a@b_c.org", "a@☃.net", "a@[1.2.3.999]", "a@" + label63 + "d.org"}},
      {"domains SMTP reaches", "a@[127.0.0.1], b@[IPv6:::1], c@localhost, d@" + label63 + ".org",
       {{"", "a@[127.0.0.1]"}, {"", "b@[IPv6:::1]"}, {"", "c@localhost"}, {"", "d@" + label63 + ".org"}}, {}},
      {"empty angle brackets and a comment alone", "<>, Bob <>, (nobody)", {}, {"<>", "Bob <>", "(nobody)"}},
      {"an encoded word where the address goes", "=?UTF-8?Q?z=40example.org?=", {}, {"=?UTF-8?Q?z=40example.org?="}},
      {"a comma inside a comment", "c@example.org (Cy, Dee), dan@example.org",
       {{"Cy, Dee", "c@example.org"}, {"", "dan@example.org"}}, {}},
      {"nested comments and escapes", "x@example.org (nested (comment\\) here))", {{"nested (comment) here)", "x@example.org"}}, {}},
      // A group that names no one reaches no one: the person is told, as for a name alone.
      {"groups, two naming no one", "Friends: a@example.org, Bee <b@example.org>;, undisclosed-recipients:;, c@example.org; Team: ;",
       {{"", "a@example.org"}, {"Bee", "b@example.org"}, {"", "c@example.org"}}, {"undisclosed-recipients:", "Team:"}},
      {"a group inside a group, a colon after an address", "A: b: c@example.org;; d@example.org: e@example.org", {},
       {"A: b: c@example.org", "d@example.org: e@example.org"}},
      {"a route address", "<@route.example,@r2.example:x@example.org>", {{"", "x@example.org"}}, {}},
      {"a name with a backslash and quotes", "\"Ann \\\\ \\\"Lab\\\"\" <ann@example.org>", {{"Ann \\ \"Lab\"", "ann@example.org"}}, {}},
      {"the same mailbox again, the domain in other case, a needless quote", "a@b.org, a@b.org, A <a@B.ORG>, \"a\"@b.org",
       {{"", "a@b.org"}}, {}},
      {"the first name given is kept", "Ann <ann@example.org>, Anna <ANN@example.org>, ann@EXAMPLE.org",
       {{"Ann", "ann@example.org"}, {"Anna", "ANN@example.org"}}, {}},
      {"an accented domain and its IDNA form", "j@exämple.org, j@XN--EXMPLE-CUA.org", {{"", "j@exämple.org"}}, {}},
      // GMime reads a mailbox that is no UTF-8 as Latin-1, which garbles the letters around the bad byte too.
      {"a byte that is no UTF-8 in a name garbles none of its letters", "Équipe\xff Photo <e@example.org>, \"Zoë \xc3\" <z@example.org>",
       {{"Équipe\uFFFD Photo", "e@example.org"}, {"Zoë \uFFFD", "z@example.org"}}, {}},
  };
  for (const auto& c : cases) expectFieldRead(c);
}

// A stray bracket, a forgotten comma, a name that holds an address or ends in a colon: GMime reads
// on past each without a warning, and what it returns is not all that was typed. Such an entry is
// refused and named as typed, and so is a domain that ends in a dot (GMime drops the dot: "a@mail."
// would go to "a@mail"). The forms the standard allows stay recipients: quoted names holding
// anything, comments, a dot in a name, spaces inside an address, a route, a group that names
// someone.
TEST(MailRecipients, TextAStrayBracketOrColonWouldDropIsRefusedAsTyped) {
  const FieldCase cases[] = {
      {"a stray < before a comma", "friend@example.org <, bob@example.org", {{"", "bob@example.org"}}, {"friend@example.org <"}},
      {"< typed for the comma", "friend@example.org< bob@example.org", {}, {"friend@example.org< bob@example.org"}},
      {"a comma forgotten", "friend@example.org <bob@example.org>", {}, {"friend@example.org <bob@example.org>"}},
      {"a name with its address missing", "Sales <, bob@example.org", {{"", "bob@example.org"}}, {"Sales <"}},
      {"a name the person took for an address", "friend@example.org, Mum:", {{"", "friend@example.org"}}, {"Mum:"}},
      {"text with a colon", "Meeting: 3pm", {}, {"Meeting: 3pm"}},
      {"a group with a member that is no address", "Friends: a@example.org, bob; c@example.org", {{"", "c@example.org"}},
       {"Friends: a@example.org, bob"}},
      {"a < never closed", "Bob <bob@example.org", {}, {"Bob <bob@example.org"}},
      {"a > that closes nothing", "c@example.org>, Bob <b@example.org>>, <<d@example.org>>, e@example.org >", {},
       {"c@example.org>", "Bob <b@example.org>>", "<<d@example.org>>", "e@example.org >"}},
      {"a name holding an @ or a domain literal", "a@b Bob <c@example.org>, Bob [work] <bob@example.org>", {},
       {"a@b Bob <c@example.org>", "Bob [work] <bob@example.org>"}},
      {"a ), ] or backslash that nothing opened", "a@example.org), b@example.org], c\\d@example.org", {},
       {"a@example.org)", "b@example.org]", "c\\d@example.org"}},
      {"a domain that ends in a dot, perhaps cut short", "a@mail., b@example.org.", {}, {"a@mail.", "b@example.org."}},
      {"forms the standard allows",
       "\"Sales <all>, @home\" <s@example.org>, J. Smith <j@example.org>, k@example.org (Mum: <K>), l . m @ example.org, "
       "Re: Bob <o@example.org>;, <@relay.example:p@example.org>, Q <q@[127.0.0.1]>",
       {{"Sales <all>, @home", "s@example.org"},
        {"J. Smith", "j@example.org"},
        {"Mum: <K>", "k@example.org"},
        {"", "l.m@example.org"},
        {"Bob", "o@example.org"},
        {"", "p@example.org"},
        {"Q", "q@[127.0.0.1]"}},
       {}},
  };
  for (const auto& c : cases) expectFieldRead(c);
}

// An address whose domain is typed in its IDNA form, as it is copied from a header or a web page,
// reaches its reader, as it did before fields were read by the grammar (which compares the
// address GMime reads with the one typed, and GMime shows such a domain in its letters). A form
// that is no valid IDNA is refused: GMime would write another domain than the one typed.
TEST(MailRecipients, AnAddressWithItsDomainInIDNAFormIsARecipient) {
  const FieldCase cases[] = {
      {"a domain in IDNA form", "j@xn--exmple-cua.org", {{"", "j@exämple.org"}}, {}},
      {"with a name, under a subdomain", "Bob <bob@mail.xn--r8jz45g.jp>", {{"Bob", "bob@mail.例え.jp"}}, {}},
      {"its top-level domain in capitals, with a comment", "ann@xn--r8jz45g.JP (Ann)", {{"Ann", "ann@例え.JP"}}, {}},
      {"a label that would be written as another domain", "bob@xn--r8jz5g.jp, c@xn--r8j45g.jp", {},
       {"bob@xn--r8jz5g.jp", "c@xn--r8j45g.jp"}},
  };
  for (const auto& c : cases) expectFieldRead(c);
}

namespace {

// A field as people type one: addresses alone, with names plain or quoted (holding separators,
// brackets and at signs), with a comment after them, in angle brackets alone, in groups; then,
// mostly, slips of the keyboard: a bracket, at sign, colon, separator, quote, parenthesis, dot or
// space too many, a letter gone, a separator typed as a space.
std::string structuredField(std::mt19937& random) {
  static const char* const locals[] = {"anna", "bert", "cleo", "dirk", "emil", "fiona", "greta", "hugo", "ines", "jonas"};
  static const char* const domains[] = {"example.org", "mail.example.com", "photo.example.net"};
  static const char* const names[] = {"Ann", "Bob Smith", "J. Doe", "O'Neil", "Équipe Photo"};
  static const char* const slips[] = {"<", ">", "@", ":", ";", ",", "\"", "(", ")", " ", ".", "[", "]", "\\"};
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  size_t next = 0;
  auto address = [&] { return std::string(locals[next++]) + "@" + domains[pick(std::size(domains))]; };
  auto mailbox = [&]() -> std::string {
    switch (pick(5)) {
      case 0: return address();
      case 1: return std::string(names[pick(std::size(names))]) + " <" + address() + ">";
      case 2: return "\"" + std::string(names[pick(std::size(names))]) + ", <team> @home\" <" + address() + ">";
      case 3: return address() + " (" + names[pick(std::size(names))] + ": <x@example.org>)";
      default: return "<" + address() + ">";
    }
  };
  std::string field;
  for (size_t entries = 1 + pick(4); entries > 0; --entries) {
    if (!field.empty()) field += pick(3) == 0 ? "; " : ", ";
    if (pick(5) == 0) field += "Team: " + mailbox() + ", " + mailbox() + ";";
    else field += mailbox();
  }
  for (size_t n = pick(4); n > 0; --n) {
    const size_t at = pick(field.size() + 1);
    switch (pick(3)) {
      case 0: field.insert(at, slips[pick(std::size(slips))]); break;
      case 1:
        if (at < field.size() && static_cast<unsigned char>(field[at]) < 0x80) field.erase(at, 1);
        break;
      default: {
        const size_t comma = field.find(',', at);
        if (comma != std::string::npos) field[comma] = ' ';
      }
    }
  }
  return field;
}

// The field with each refused piece taken out where it stands as an entry (between separators).
std::string withoutRefused(std::string field, const std::vector<std::string>& refused) {
  auto separatorOrEnd = [&](size_t at, int step) {
    for (long i = static_cast<long>(at); i >= 0 && i < static_cast<long>(field.size()); i += step) {
      if (field[i] == ',' || field[i] == ';') return true;
      if (field[i] != ' ') return false;
    }
    return true;
  };
  for (const auto& piece : refused)
    for (size_t at = field.find(piece); at != std::string::npos; at = field.find(piece, at + 1))
      if ((at == 0 || separatorOrEnd(at - 1, -1)) && separatorOrEnd(at + piece.size(), 1)) field.erase(at, piece.size());
  return field;
}

// What of `typed` the recipients do not account for, read apart as simply as can be: outside
// quoted strings and comments, angle brackets must pair, nothing else may bracket anything, and
// every word (anything between spaces and those marks) is in a recipient's address (a word with
// an at sign) or in a name or address, unless it names a group (a colon follows it); every word
// in quotes is in a name or address. Comments may go.
std::vector<std::string> unaccounted(const std::string& typed, const std::vector<mailtest::Recipient>& read) {
  std::vector<std::string> problems;
  auto inAny = [&](const std::string& word, bool addressesOnly) {
    return std::any_of(read.begin(), read.end(), [&](const mailtest::Recipient& r) {
      return r.second.find(word) != std::string::npos || (!addressesOnly && r.first.find(word) != std::string::npos);
    });
  };
  struct Part {
    char kind;  // 'w' a word, 'q' a quoted string's text, or the mark itself
    std::string text;
  };
  std::vector<Part> parts;
  static const std::string_view marks = "<>,;:()[]\\\" ";
  for (size_t i = 0; i < typed.size();) {
    const char c = typed[i];
    if (c == ' ') {
      ++i;
    } else if (c == '"' || c == '(') {
      std::string text;
      int depth = 1;
      size_t j = i + 1;
      for (; j < typed.size() && depth > 0; ++j) {
        if (typed[j] == '\\' && j + 1 < typed.size()) {
          text += typed[++j];
          continue;
        }
        if (c == '(' && typed[j] == '(') ++depth;
        if (typed[j] == (c == '"' ? '"' : ')')) --depth;
        if (depth > 0) text += typed[j];
      }
      if (depth > 0) problems.push_back("left open: " + typed.substr(i));
      if (c == '"') parts.push_back({'q', text});
      i = j;
    } else if (marks.find(c) != std::string_view::npos) {
      parts.push_back({c, std::string(1, c)});
      ++i;
    } else {
      size_t j = i;
      while (j < typed.size() && marks.find(typed[j]) == std::string_view::npos) ++j;
      parts.push_back({'w', typed.substr(i, j - i)});
      i = j;
    }
  }
  int angle = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part& p = parts[i];
    if (p.kind == '<' && ++angle > 1) problems.push_back("a < inside <>");
    if (p.kind == '>' && --angle < 0) problems.push_back("a > that closes nothing");
    if (std::string_view(")[]\\").find(p.kind) != std::string_view::npos) problems.push_back("a stray " + p.text);
    if (p.kind == 'q') {
      std::istringstream words(p.text);
      for (std::string w; words >> w;)
        if (!inAny(w, false)) problems.push_back("quoted \"" + w + "\" is in no recipient");
    }
    if (p.kind != 'w') continue;
    const bool hasAt = p.text.find('@') != std::string::npos;
    size_t k = i + 1;
    while (k < parts.size() && (parts[k].kind == 'w' || parts[k].kind == 'q')) ++k;
    if (!hasAt && k < parts.size() && parts[k].kind == ':') continue;  // a group's name
    if (!inAny(p.text, hasAt)) problems.push_back("\"" + p.text + "\" is in no recipient");
  }
  if (angle != 0) problems.push_back("a < never closed");
  return problems;
}

}  // namespace

// Thousands of fields as people type them, slips and all. Whatever is refused is named as typed;
// whatever is read is written into a message, read back from it by GMime, and must account for
// all the rest of what was typed: no bracket left unpaired, no word lost.
TEST(MailRecipients, NoTypedTextIsDroppedWithoutAWord) {
  std::mt19937 random(64);
  size_t whole = 0, partly = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string typed = structuredField(random);
    SCOPED_TRACE(typed);
    const MailRecipientField field = readMailRecipientField(typed);
    for (const auto& piece : field.refused) EXPECT_NE(typed.find(piece), std::string::npos) << piece;
    std::vector<mailtest::Recipient> read;
    if (!field.recipients.empty()) {
      MailMessage m;
      m.from = {"Vorandel", "user@localhost"};
      m.to = field.recipients;
      const auto message = mailtest::readMail(mailMessageText(m, MailCopy::ToAndCc));
      ASSERT_TRUE(message);
      read = message->recipients("To");
      ASSERT_EQ(read.size(), field.recipients.size());
    }
    EXPECT_EQ(unaccounted(withoutRefused(typed, field.refused), read), std::vector<std::string>{})
        << "refused: " << componentsJoinedByString(field.refused, " | ");
    (field.refused.empty() ? whole : partly) += 1;
  }
  // Both kinds came up often: fields sent whole, and fields with something to mend.
  EXPECT_GT(whole, 500u);
  EXPECT_GT(partly, 500u);
}

namespace {

// Pieces of names as code or a hostile keyboard may bring them: quotes, backslashes, brackets of
// every kind, separators, what looks like an encoded word, spaces, control characters, letters of
// one to four octets and bytes that are no UTF-8.
std::string hostileName(std::mt19937& random) {
  static const std::string choices[] = {"a", "Z", "7", " ", "  ", "\t", "\r\n", std::string(1, '\0'), "\x01", "\x7f", "é", "照",
                                        "😀", "\xff", "\xc3", "\xe7\x85", "\"", "\\", "\\\"", "(", ")", "((", "<", ">", "[",
                                        "]", "@", ",", ";", ":", ".", "=?", "?=", "=?UTF-8?Q?a?=", "=?UTF-8?B?QQ==?=", "_"};
  std::uniform_int_distribution<size_t> pick(0, std::size(choices) - 1), length(1, 12);
  std::string name;
  for (size_t i = length(random); i > 0; --i) name += choices[pick(random)];
  return name;
}

std::string escapedWith(const std::string& text, std::string_view special) {
  std::string out;
  for (char c : text) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// A name given by code in any form (quoted with escapes, as a comment, as encoded words, or as it
// stands) comes out valid UTF-8 without control characters, and the field's form of every
// recipient read reads back as the same recipient.
TEST(MailRecipients, ShownFormReadsBackAsTheSameRecipient) {
  std::mt19937 random(61);
  size_t recipientsSeen = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = hostileName(random);
    std::string encoded = "=?UTF-8?Q?";
    for (unsigned char c : name) encoded += stringWithFormat("=%02X", static_cast<unsigned>(c));
    const std::string given[] = {"\"" + escapedWith(name, "\"\\") + "\" <a@example.org>",
                                 "a@example.org (" + escapedWith(name, "()\\") + ")", encoded + "?= <a@example.org>",
                                 name + " <a@example.org>"};
    for (size_t form = 0; form < std::size(given); ++form) {
      SCOPED_TRACE(testing::Message() << "form " << form << ": " << given[form]);
      const MailRecipientField field = readMailRecipientField(given[form]);
      // Quoted, in a comment or encoded, the name is one recipient's, whatever it holds.
      if (form < 3) {
        EXPECT_EQ(field.recipients.size(), 1u);
      }
      for (const auto& a : field.recipients) {
        ++recipientsSeen;
        EXPECT_TRUE(g_utf8_validate(a.name.data(), static_cast<gssize>(a.name.size()), nullptr)) << a.name;
        EXPECT_FALSE(hasControlCharacter(a.name)) << a.name;
        const std::string shown = mailAddressShown(a);
        const MailRecipientField again = readMailRecipientField(shown);
        ASSERT_EQ(again.recipients, std::vector<MailAddress>{a}) << shown;
        EXPECT_TRUE(again.refused.empty()) << shown;
      }
    }
  }
  EXPECT_GT(recipientsSeen, 9000u);
}

// Fields no person types, read whole all the same: thousands of recipients, a field of brackets
// that never close, control bytes, bytes that are no UTF-8, random hostile text. What is read is
// deliverable and shown as it reads back; what is refused is a piece of the field.
TEST(MailRecipients, HostileFieldsAreReadWhole) {
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "Friend " + std::to_string(i) + " <f" + std::to_string(i) + "@example.org>, ";
  const MailRecipientField manyRead = readMailRecipientField(many);
  ASSERT_EQ(manyRead.recipients.size(), 5000u);
  EXPECT_EQ(manyRead.recipients[4999], (MailAddress{"Friend 4999", "f4999@example.org"}));
  EXPECT_TRUE(manyRead.refused.empty());

  for (const std::string& unclosed : {std::string(200000, '('), std::string(200000, '"'), std::string(200000, '<'),
                                      std::string(200000, '['), "a@b.org (" + std::string(100000, '\\')}) {
    const MailRecipientField field = readMailRecipientField(unclosed);
    EXPECT_TRUE(field.recipients.empty());
    EXPECT_EQ(field.refused.size(), 1u);
  }
  EXPECT_EQ(readMailRecipientField(std::string("a@b.org\0\x01, c@d.org\x7f", 19)).recipients,
            (std::vector<MailAddress>{{"", "a@b.org"}, {"", "c@d.org"}}));
  const MailRecipientField invalid = readMailRecipientField("\xff\xfe Ann <a@example.org>, j\xff@example.org, k@ex\xffmple.org");
  ASSERT_EQ(invalid.recipients.size(), 1u);
  EXPECT_TRUE(g_utf8_validate(invalid.recipients[0].name.c_str(), -1, nullptr));
  EXPECT_EQ(invalid.refused, (std::vector<std::string>{"j\xff@example.org", "k@ex\xffmple.org"}));

  for (unsigned variant = 0; variant < 400; ++variant) {
    const std::string typed = hostileText(5 + variant % 120, variant) + "x@example.org" + hostileText(40, variant + 1000);
    SCOPED_TRACE(typed);
    const MailRecipientField field = readMailRecipientField(typed);
    for (const auto& a : field.recipients) {
      EXPECT_FALSE(hasControlCharacter(a.name) || hasControlCharacter(a.address));
      EXPECT_EQ(readMailRecipientField(mailAddressShown(a)).recipients, std::vector<MailAddress>{a}) << mailAddressShown(a);
    }
    for (const auto& piece : field.refused) {
      EXPECT_FALSE(piece.empty());
      EXPECT_TRUE(piece.front() != ' ' && piece.back() != ' ') << piece;
      EXPECT_FALSE(hasControlCharacter(piece)) << piece;
    }
  }
}

// An HTML body is shown as a mail reader shows it: the text without markup, links as their text
// with their address kept aside. Broken and hostile markup still gives text, never markup or a
// range outside the text.
TEST(MailDisplay, HTMLBodyShownAsTextWithItsLinks) {
  struct Case {
    const char* what;
    std::string html, text;
    std::vector<std::pair<std::string, std::string>> links;  // shown text, address
  };
  const Case cases[] = {
      {"a link", "<a href=\"https://s.example/app\">https://s.example/app</a>", "https://s.example/app",
       {{"https://s.example/app", "https://s.example/app"}}},
      {"link inside text", "Get it <A HREF='https://s.example/?a=1&amp;b=2'>here</A>, now.", "Get it here, now.",
       {{"here", "https://s.example/?a=1&b=2"}}},
      {"an empty link shows nothing, as a reader shows nothing of it", "a <a href=https://s.example/x></a> b", "a b", {}},
      {"a link whose words start with white space, after a space", "a <a href=x> b</a> c", "a b c", {{"b", "x"}}},
      {"paragraphs, breaks, lists and spaces", "<p>One\n   two</p><p>three<br>four</p><ul><li>a</li><li>b</li></ul>",
       "One two\nthree\nfour\n\xE2\x80\xA2 a\n\xE2\x80\xA2 b", {}},
      {"references", "&lt;b&gt; &amp; &#65;&#x42; &bogus; &#xD800; &#99999999; & x", "<b> & AB &bogus; \xEF\xBF\xBD \xEF\xBF\xBD & x", {}},
      {"scripts, styles and comments", "a<script>alert('<a href=x>')</script>b<style>p{}</style>c<!-- <a href=y> -->d",
       "abcd", {}},
      {"unterminated script", "a<SCRIPT>never ends", "a", {}},
      {"quoted >", "<a href=\"x>y\" title='>'>t</a>", "t", {{"t", "x>y"}}},
      {"lone <", "1 < 2 and <3", "1 < 2 and <3", {}},
      {"unclosed tag (dropped with what follows)", "text <a href=\"x", "text", {}},
      {"unclosed link", "<a href=z>open", "open", {{"open", "z"}}},
      {"nested links", "<a href=1>one<a href=2>two</a></a>", "onetwo", {{"one", "1"}, {"two", "2"}}},
      {"link without address", "<a name=top>top</a>", "top", {}},
      {"nothing", "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MailDisplayText shown = mailDisplayTextOfHTML(c.html);
    EXPECT_EQ(shown.text, c.text);
    ASSERT_EQ(shown.links.size(), c.links.size());
    for (size_t i = 0; i < c.links.size(); ++i) {
      ASSERT_LE(shown.links[i].begin, shown.links[i].end);
      ASSERT_LE(shown.links[i].end, shown.text.size());
      EXPECT_EQ(shown.text.substr(shown.links[i].begin, shown.links[i].end - shown.links[i].begin), c.links[i].first);
      EXPECT_EQ(shown.links[i].href, c.links[i].second);
    }
  }
  // Random markup from pieces that spell every tag name the reader knows, in any case, and the
  // comment marks: it returns, never shows what came before twice or loses it, never grows
  // the text past the markup, and never gives a range outside the text.
  static const char* const alphabet[] = {
      "<", ">", "/", " ", "\n", "=", "\"", "'", "&", "#", ";", "x", "a", "p", "br", "li", "ul", "ol", "div",
      "h2", "hr", "tr", "table", "blockquote", "script", "SCRIPT", "sTyLe", "style", "s", "c", "r", "i", "t",
      "y", "l", "e", "!--", "-", "-->", "href", "&amp;", "&#x41;", "&#", "</script", "</style", "<a href="};
  for (int round = 0; round < 2000; ++round) {
    std::string markup;
    uint32_t x = static_cast<uint32_t>(round) * 2654435761u + 1;
    for (int i = 0; i < 60; ++i) {
      x = x * 1664525u + 1013904223u;
      markup += alphabet[(x >> 16) % std::size(alphabet)];
    }
    const std::string html = "<p>Kept</p>" + markup;
    const MailDisplayText shown = mailDisplayTextOfHTML(html);
    EXPECT_EQ(shown.text.rfind("Kept", 0), 0u) << html;
    EXPECT_EQ(shown.text.find("Kept", 1), std::string::npos) << html;
    EXPECT_LE(shown.text.size(), 2 * html.size()) << html;
    for (const auto& l : shown.links) {
      EXPECT_LT(l.begin, l.end) << html;
      EXPECT_LE(l.end, shown.text.size()) << html;
    }
  }
}

// Markup made to hang or slow the reader: a closing tag of a script or style without its '>'
// (which once sent the reader back to the start of the body, for ever), comments left open, a
// '<' at the very end, deep nesting, many scripts and a 10 MB body. Each returns, with the text
// before it kept. A reader that hangs ends the program here, naming the case, instead of
// waiting for the test driver's own limit.
TEST(MailDisplay, HostileMarkupReturnsWithTheTextBeforeIt) {
  auto repeated = [](const std::string& piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  // 10 MB of words and references, and the text it shows (references decoded, one space each).
  const std::string tenMB = repeated("word &amp; &#x41; &c ", (10u << 20) / 21);
  std::string tenMBShown = repeated("word & A &c ", (10u << 20) / 21);
  tenMBShown.pop_back();
  struct Case {
    const char* what;
    std::string markup;
    std::string text;  // shown after "Kept\n"
  } cases[] = {
      {"closing script tag without >", "<script>x</script", ""},
      {"closing style tag with an open quote", "<style>a</style foo=\"bar>after", ""},
      {"closing script tag without >, upper case", "<SCRIPT>x</SCRIPT ", ""},
      {"unclosed comment", "<!-- never closed <p>hidden", ""},
      {"unclosed comment start only", "<!--", ""},
      {"a < at the very end", "tail <", "tail <"},
      {"an unclosed tag at the end", "tail <a href=\"x", "tail"},
      {"10,000 nested tags", repeated("<div><li>", 10000) + "deep" + repeated("</li></div>", 10000),
       repeated("\xE2\x80\xA2\n", 9999) + "\xE2\x80\xA2 deep"},
      {"1,000 script tags of 1 KB", repeated("<script>" + std::string(1024, 'x') + "</script>", 1000) + "end", "end"},
      {"1,000 script tags whose closing tags lack >", repeated("<script>x</script", 1000) + "end", ""},
      {"a closing tag that only starts like one", "<script>x</scripts><p>y</script>after", "after"},
      {"1,000 style tags never closed", repeated("<style>", 1000) + "end", ""},
      {"100,000 ampersands", std::string(100000, '&'), std::string(100000, '&')},
      {"100,000 <", std::string(100000, '<'), std::string(100000, '<')},
      {"a 10 MB body", "<p>" + tenMB + "</p>", tenMBShown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread guard([&] {
      std::unique_lock<std::mutex> lock(m);
      if (!cv.wait_for(lock, std::chrono::minutes(2), [&] { return done; })) {
        std::fprintf(stderr, "the mail reader did not return for: %s\n", c.what);
        std::abort();
      }
    });
    const MailDisplayText shown = mailDisplayTextOfHTML("<p>Kept</p>" + c.markup);
    {
      std::lock_guard<std::mutex> lock(m);
      done = true;
    }
    cv.notify_all();
    guard.join();
    // (Compared whole but not printed whole: some are megabytes.)
    EXPECT_TRUE(shown.text == (c.text.empty() ? "Kept" : "Kept\n" + c.text)) << shown.text.substr(0, 200);
    EXPECT_TRUE(shown.links.empty());
  }
}

// Typing into a body and deleting from it: where the typed text goes in the markup, how it is
// escaped, what a deletion takes and what stays, and where the caret stands afterwards. What the
// composer shows is what a reader shows of the written HTML (a space the person just typed at
// the end aside).
TEST(MailBody, TypingAndDeletingKeepTheMarkup) {
  struct Step {
    size_t begin, end;  // bytes of the shown text
    std::string typed;
  };
  struct Case {
    const char* what;
    std::string body;
    bool html;
    std::vector<Step> steps;
    std::string source, shown;
    size_t caret;
  };
  const std::string nbsp = "\xC2\xA0";
  const Case cases[] = {
      {"typing into an empty body escapes the markup characters", "\n\n", true, {{0, 0, "Hi <b>&"}},
       "\n\nHi &lt;b&gt;&amp;", "Hi <b>&", 7},
      {"typing into an empty paragraph goes inside it", "<p></p>", true, {{0, 0, "Bye"}}, "<p>Bye</p>", "Bye", 3},
      {"after a link's last letter the text goes after the link", "<p><a href=\"https://s.example/\">Get it</a></p>", true,
       {{6, 6, "!"}}, "<p><a href=\"https://s.example/\">Get it</a>!</p>", "Get it!", 7},
      {"before a link's first letter the text goes before the link", "<a href=\"https://s.example/\">Get it</a>", true,
       {{0, 0, "Go: "}}, "Go: <a href=\"https://s.example/\">Get it</a>", "Go: Get it", 4},
      {"inside a link's letters the text joins the link", "<a href=\"x\">ab</a>", true, {{1, 1, "-"}},
       "<a href=\"x\">a-b</a>", "a-b", 2},
      {"at a paragraph's end the text stays in it", "<p>One</p><p>Two</p>", true, {{3, 3, "!"}},
       "<p>One!</p><p>Two</p>", "One!\nTwo", 4},
      {"at a line's start the text goes before its first letter", "<p>One</p>\n<p>Two</p>", true, {{4, 4, "X"}},
       "<p>One</p>\n<p>XTwo</p>", "One\nXTwo", 5},
      {"a line break is a <br> and doubled spaces stay apart", "<p>a</p>", true, {{1, 1, "\n  b"}},
       "<p>a<br>&nbsp; b</p>", "a\n" + nbsp + " b", 6},
      {"a space typed at the end shows at once", "hello", true, {{5, 5, " "}, {7, 7, "w"}}, "hello w", "hello w", 7},
      {"a space typed before white space is kept", "a b", true, {{1, 1, " "}}, "a&nbsp; b", "a" + nbsp + " b", 3},
      {"backspace takes a whole reference", "a&amp;b", true, {{1, 2, ""}}, "ab", "ab", 1},
      {"a deleted space takes its white space and leaves the tag", "a <b> c</b>", true, {{1, 2, ""}}, "a<b>c</b>",
       "ac", 1},
      {"a typed line break can be deleted", "a<br>b", true, {{1, 2, ""}}, "ab", "ab", 1},
      {"a paragraph's line break stays and the caret moves before it", "<p>One</p><p>Two</p>", true, {{3, 4, ""}},
       "<p>One</p><p>Two</p>", "One\nTwo", 3},
      {"a bullet's space stays", "<ul><li>x</li></ul>", true, {{3, 4, ""}}, "<ul><li>x</li></ul>", "\xE2\x80\xA2 x", 3},
      {"typing over a selection", "<p>Hello there</p>", true, {{0, 5, "Bye"}}, "<p>Bye there</p>", "Bye there", 3},
      {"typing after a comment left open stays visible", "Hi<!-- open", true, {{2, 2, "!"}}, "Hi!<!-- open", "Hi!", 3},
      {"a plain body is its own text", "My suggestions:", false, {{15, 15, " faster <saves>"}, {0, 2, "Our"}},
       "Our suggestions: faster <saves>", "Our suggestions: faster <saves>", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MailBodyText body(c.body, c.html);
    size_t caret = 0;
    for (const auto& step : c.steps) caret = body.replace(step.begin, step.end, step.typed);
    EXPECT_EQ(body.source(), c.source);
    EXPECT_EQ(body.shown().text, c.shown);
    EXPECT_EQ(caret, c.caret);
    if (c.html) {
      EXPECT_EQ(mailDisplayTextOfHTML(body.source()).text, c.shown);
    }
  }
  // A link keeps its letters in the shown text as typing moves them.
  MailBodyText link("<a href=\"https://s.example/\">Get it</a>", true);
  link.replace(0, 0, "Go: ");
  ASSERT_EQ(link.shown().links.size(), 1u);
  EXPECT_EQ(link.shown().links[0].begin, 4u);
  EXPECT_EQ(link.shown().links[0].end, 10u);
}

namespace {

// A small photograph-like picture as JPEG data.
Data jpegPicture(int w, int h) {
  auto cg = CGImage::create(w, h, true);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cg->row(y));
    for (int x = 0; x < w; ++x)
      row[x] = 0xFF000000u | (uint32_t(40 + x * 200 / w) << 16) | (uint32_t(160 - y * 100 / h) << 8) | 30u;
  }
  return *UIImageJPEGRepresentation(UIImage::imageWithCGImage(cg, 1.0, UIImageOrientationUp), 0.9);
}

CGPoint centreOf(const UIView& v) {
  const CGRect f = v.convertRect(v.bounds(), static_cast<const UIView*>(nullptr));
  return CGPointMake(f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2);
}

// The caret's columns in a rect of the screen (window points), by its colour.
std::vector<int> caretColumns(HeadlessHost& host, const CGRect& r) {
  const Compositor& painted = host.render();
  std::vector<int> columns;
  for (int x = static_cast<int>(r.origin.x); x < CGRectGetMaxX(r); ++x)
    for (int y = static_cast<int>(r.origin.y); y < CGRectGetMaxY(r); ++y) {
      const uint32_t p = painted.pixelAtPoint(x + 0.5, y + 0.5);
      if ((p & 0xFF) > 200 && ((p >> 16) & 0xFF) < 100 && ((p >> 8) & 0xFF) > 80 && ((p >> 8) & 0xFF) < 130) {
        columns.push_back(x);
        break;
      }
    }
  return columns;
}

// A composer with a short message in it, telling `recorder` how it ends.
std::shared_ptr<MFMailComposeViewController> helloComposer(MailRecorder& recorder) {
  auto mail = std::make_shared<MFMailComposeViewController>();
  mail->setMailComposeDelegate(&recorder);
  mail->setSubject("Hello");
  mail->setMessageBody("Hello there", false);
  return mail;
}

// Taps a field, puts the caret at a letter (the end by default) and types.
void typeInto(HeadlessHost& host, const std::shared_ptr<UITextField>& field, const std::string& text,
              std::optional<size_t> at = std::nullopt) {
  host.tapView(field);
  field->setSelectedRange({at.value_or(utf16Length(field->text())), 0});
  host.type(text);
}

std::vector<std::string> outboxFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(MFMailComposeViewController::outboxDirectory(), ec))
    files.push_back(e.path().string());
  return files;
}

}  // namespace

// The person fills the composer in: typing goes to the empty To field first, a tap moves the
// caret into another field or the body at the tapped letter, backspace deletes, the caret is
// drawn where the next letter goes, the attachments show their names and pictures, and Send
// writes exactly what the screen shows.
TEST_F(System, MailComposerIsWrittenInAndSendsWhatItShows) {
  HeadlessHost host;
  auto mail = std::make_shared<MFMailComposeViewController>();
  MailRecorder recorder;
  mail->setMailComposeDelegate(&recorder);
  mail->setSubject("Hi");
  mail->setMessageBody("Dear friend,", false);
  const Data photo = jpegPicture(120, 90);
  const std::string notes = "bring the tripod";
  mail->addAttachmentData(photo, "image/jpeg", "photo.jpg");
  mail->addAttachmentData(Data(notes.begin(), notes.end()), "text/plain", "notes.txt");
  host.setRootViewController(mail);
  host.wait(0.1);

  ASSERT_TRUE(mail->toField()->isFirstResponder());
  host.type("first.friend@example.com, second@example.org");
  host.tapView(mail->ccField());
  host.type("c@example.com");
  // At rest the To field shows its one line on to its end (an ellipsis), not the first address
  // alone with the rest wrapped out of sight.
  const CGRect to = mail->toField()->convertRect(mail->toField()->bounds(), static_cast<const UIView*>(nullptr));
  const double firstAddress = sizeWithFont("first.friend@example.com, ", mail->toField()->font()).width;
  int ink = 0;
  for (double x = to.origin.x + firstAddress + 8; x < CGRectGetMaxX(to); x += 1)
    for (double y = to.origin.y; y < CGRectGetMaxY(to); y += 1) ink += (host.pixelAt(x, y) & 0xFF) < 100;
  EXPECT_GT(ink, 20);
  // The end of the subject, then back over a letter.
  const CGRect subject = mail->subjectField()->convertRect(mail->subjectField()->bounds(), static_cast<const UIView*>(nullptr));
  host.tap(CGPointMake(CGRectGetMaxX(subject) - 4, subject.origin.y + subject.size.height / 2));
  host.type("!\b there");
  // The body: a tap below its text puts the caret at the end, a tap on its first letter at the start.
  auto body = mail->bodyView();
  host.tapView(body);
  host.type(" how are you?\b");
  const CGRect shownBody = body->convertRect(body->bounds(), static_cast<const UIView*>(nullptr));
  const double line = body->font().lineHeight();
  host.tap(CGPointMake(shownBody.origin.x + 8 + 1, shownBody.origin.y + 8 + line / 2));
  host.type(">");
  EXPECT_EQ(mail->toField()->text(), "first.friend@example.com, second@example.org");
  EXPECT_EQ(mail->subjectField()->text(), "Hi there");
  EXPECT_EQ(body->text(), ">Dear friend, how are you");
  // The caret stands right after the '>' just typed, on the first line.
  const double after = shownBody.origin.x + 8 + sizeWithFont(">", body->font()).width;
  const auto columns = caretColumns(host, CGRectMake(shownBody.origin.x, shownBody.origin.y + 6, 200, line + 4));
  ASSERT_FALSE(columns.empty());
  EXPECT_NEAR(columns.front(), after - 1, 1.5);
  EXPECT_LE(columns.back() - columns.front(), 2);

  // The attachments: a thumbnail of the photo and an icon for the notes, each with its name.
  const auto tiles = mail->attachmentViews();
  ASSERT_EQ(tiles.size(), 2u);
  std::vector<std::string> names;
  for (const auto& tile : tiles) {
    for (const auto& v : tile->subviews())
      if (auto label = std::dynamic_pointer_cast<UILabel>(v)) names.push_back(label->text());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"photo.jpg", "notes.txt"}));
  auto thumbnail = std::dynamic_pointer_cast<UIImageView>(tiles[0]->subviews().front());
  ASSERT_TRUE(thumbnail && thumbnail->image());
  const CGPoint t = centreOf(*thumbnail);
  const uint32_t p = host.pixelAt(t.x, t.y);  // the photo's middle: reddish, little blue
  EXPECT_GT((p >> 16) & 0xFF, 100u) << std::hex << p;
  EXPECT_LT(p & 0xFF, 90u) << std::hex << p;
  EXPECT_FALSE(std::dynamic_pointer_cast<UIImageView>(tiles[1]->subviews().front()));

  host.tapView(mail->sendButton());
  ASSERT_EQ(recorder.results, std::vector<MFMailComposeResult>{MFMailComposeResultSent});
  const auto message = mailtest::readMail(*stringWithContentsOfFile(mail->lastMessagePath()));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->header("To"), "first.friend@example.com, second@example.org");
  EXPECT_EQ(message->header("Cc"), "c@example.com");
  EXPECT_EQ(message->header("Subject"), "Hi there");
  ASSERT_TRUE(message->body());
  EXPECT_EQ(message->body()->contentType, "text/plain");
  EXPECT_EQ(message->body()->bytes, ">Dear friend, how are you");
  ASSERT_EQ(message->attachmentNames(), (std::vector<std::string>{"photo.jpg", "notes.txt"}));
  EXPECT_EQ(message->parts[1].bytes, std::string(photo.begin(), photo.end()));
  EXPECT_EQ(message->parts[2].bytes, notes);
  EXPECT_FALSE(UIResponder::currentFirstResponder());  // typing ended with the composer
}

// A subject longer than its field, its last letters selected with Shift and Left: the selection
// was pushed past the field's right edge, a sliver of it in sight, and the letter typed then
// replaced letters nobody saw. The selected letters are shown whole inside the field, and Send
// writes the subject as it then reads.
TEST_F(System, ASubjectsLastLettersSelectedWithShiftAreShownInItsField) {
  HeadlessHost host;
  auto mail = std::make_shared<MFMailComposeViewController>();
  MailRecorder recorder;
  mail->setMailComposeDelegate(&recorder);
  mail->setToRecipients({"friend@example.com"});
  const std::string subject = "Photos from our trip to the seaside last summer, with the whole family";
  mail->setSubject(subject);
  host.setRootViewController(mail);
  host.wait(0.1);
  auto field = mail->subjectField();
  const CGRect shown = field->convertRect(field->bounds(), static_cast<const UIView*>(nullptr));
  ASSERT_GT(sizeWithFont(subject, field->font()).width, 1.5 * shown.size.width);
  // On the ellipsis at rest: the caret at the end.
  host.tap(CGPointMake(CGRectGetMaxX(shown) - 4, shown.origin.y + shown.size.height / 2));
  ASSERT_EQ(field->selectedRange(), NSMakeRange(utf16Length(subject), 0));
  for (int i = 0; i < 3; ++i) host.pressKey(HeadlessHost::Key::Left, true);
  ASSERT_EQ(field->selectedRange(), NSMakeRange(utf16Length(subject) - 3, 3));
  // The columns painted in the selection's colour, across the window's width.
  const Compositor& painted = host.render();
  int first = -1, last = -1;
  for (int x = 0; x < 320; ++x)
    for (double y = shown.origin.y; y < CGRectGetMaxY(shown); y += 1) {
      const uint32_t p = painted.pixelAtPoint(x + 0.5, y + 0.5);
      const int r = (p >> 16) & 0xFF, b = p & 0xFF;
      if (b - r > 12 && r > 150) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  ASSERT_GE(first, 0) << "no selection shown";
  const double selected = sizeWithFont(subject, field->font()).width -
                          sizeWithFont(subject.substr(0, subject.size() - 3), field->font()).width;
  EXPECT_NEAR(last + 1 - first, selected, 2) << "the selection is not shown whole";
  EXPECT_GE(first, shown.origin.x);
  EXPECT_LE(last + 1, CGRectGetMaxX(shown));
  host.type("!");
  host.tapView(mail->sendButton());
  ASSERT_EQ(recorder.results, std::vector<MFMailComposeResult>{MFMailComposeResultSent});
  const auto message = mailtest::readMail(*stringWithContentsOfFile(mail->lastMessagePath()));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->header("Subject"), subject.substr(0, subject.size() - 3) + "!");
}

// The subject and the body are edited by whole characters (an emoji taken back with backspace in
// the middle of the subject used to go out as "…us😀bae"), and Send writes what was typed.
TEST_F(System, TheSentSubjectAndBodyReadBackAsTypedWhateverTheCharacters) {
  for (const auto& c : textedit::cases()) {
    SCOPED_TRACE(c.name);
    HeadlessHost host;
    auto mail = std::make_shared<MFMailComposeViewController>();
    MailRecorder recorder;
    mail->setMailComposeDelegate(&recorder);
    mail->setToRecipients({"friend@example.com"});
    host.setRootViewController(mail);
    host.wait(0.1);
    host.tapView(mail->subjectField());
    ASSERT_TRUE(mail->subjectField()->isEditing());
    textedit::run(host, *mail->subjectField(), c);
    host.tapView(mail->bodyView());
    ASSERT_TRUE(mail->bodyView()->isFirstResponder());
    textedit::run(host, *mail->bodyView(), c);
    host.tapView(mail->sendButton());
    ASSERT_EQ(recorder.results, std::vector<MFMailComposeResult>{MFMailComposeResultSent});
    const auto message = mailtest::readMail(*stringWithContentsOfFile(mail->lastMessagePath()));
    ASSERT_TRUE(message && message->body());
    EXPECT_EQ(message->header("Subject"), c.text);
    EXPECT_EQ(message->body()->bytes, c.text);
  }
}

// Random edits in the subject and the body, checked key by key against Unicode's character rules
// as the tests write them out, are sent as they stand.
TEST_F(System, RandomEditsInTheSubjectAndBodyAreSentAsTheyStand) {
  ASSERT_TRUE(graphemetest::Rules::shared().loaded()) << "unicode-data is missing: scripts/setup installs it";
  for (unsigned round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    HeadlessHost host;
    auto mail = std::make_shared<MFMailComposeViewController>();
    MailRecorder recorder;
    mail->setMailComposeDelegate(&recorder);
    mail->setToRecipients({"friend@example.com"});
    host.setRootViewController(mail);
    host.wait(0.1);
    std::string subject, body;
    host.tapView(mail->subjectField());
    textedit::playRandomEdits(host, *mail->subjectField(), 100 + round, 1, 30,
                              [&](const textedit::EditModel& m, const std::string&) { subject = m.utf8(); });
    host.tapView(mail->bodyView());
    textedit::playRandomEdits(host, *mail->bodyView(), 200 + round, 1, 30,
                              [&](const textedit::EditModel& m, const std::string&) { body = m.utf8(); });
    host.tapView(mail->sendButton());
    ASSERT_EQ(recorder.results, std::vector<MFMailComposeResult>{MFMailComposeResultSent});
    const auto message = mailtest::readMail(*stringWithContentsOfFile(mail->lastMessagePath()));
    ASSERT_TRUE(message && message->body());
    EXPECT_EQ(message->formProblems(), std::vector<std::string>{});
    EXPECT_EQ(message->header("Subject").value_or(""), subject);
    EXPECT_EQ(message->body()->bytes, body);
  }
}

// Send without a recipient says so and keeps the composer, writing nothing; Cancel writes nothing.
TEST_F(System, MailComposerWithoutRecipientSaysSoAndCancelWritesNothing) {
  HeadlessHost host;
  MailRecorder recorder;
  auto mail = helloComposer(recorder);
  host.setRootViewController(mail);
  host.wait(0.1);
  host.type("  ,  ");  // no address in it
  host.tapView(mail->sendButton());
  host.wait(0.5);
  EXPECT_TRUE(recorder.results.empty());
  EXPECT_TRUE(outboxFiles().empty());
  auto notice = mail->notice();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->window(), &host.window());
  EXPECT_NE(notice->message().find("To field"), std::string::npos);
  EXPECT_EQ(mail->view()->window(), &host.window());
  host.tapView(notice->buttonAtIndex(0));
  host.wait(0.5);
  EXPECT_FALSE(notice->isVisible());

  host.tapView(mail->cancelButton());
  EXPECT_EQ(recorder.results, std::vector<MFMailComposeResult>{MFMailComposeResultCancelled});
  EXPECT_TRUE(outboxFiles().empty());
  EXPECT_TRUE(mail->lastMessagePath().empty());
}

// Names alone are nobody to send to, and a typo is not an address: Send names each such piece in
// its notice and stays, with all that was typed. Once the person mends them, the message goes to
// everyone typed.
TEST_F(System, TypoAndNamesAloneAreRefusedAndNamedThenSentOnceMended) {
  HeadlessHost host;
  MailRecorder recorder;
  auto mail = helloComposer(recorder);
  host.setRootViewController(mail);
  host.wait(0.1);
  const std::string typed = "Photo Club, friend@example.org, bob example.org";
  host.type(typed);
  host.tapView(mail->sendButton());
  host.wait(0.5);
  EXPECT_TRUE(recorder.results.empty());
  EXPECT_TRUE(outboxFiles().empty());
  auto notice = mail->notice();
  ASSERT_TRUE(notice && notice->isVisible());
  EXPECT_EQ(notice->window(), &host.window());
  EXPECT_EQ(notice->title(), NSLocalizedString("MailRecipientsRefusedTitle"));
  EXPECT_NE(notice->message().find("“Photo Club”, “bob example.org”"), std::string::npos) << notice->message();
  EXPECT_EQ(notice->message().find("friend@example.org"), std::string::npos) << notice->message();
  EXPECT_EQ(mail->view()->window(), &host.window());
  EXPECT_EQ(mail->toField()->text(), typed);
  host.tapView(notice->buttonAtIndex(0));
  host.wait(0.5);
  EXPECT_FALSE(notice->isVisible());

  // The typo mended (the space back to an at sign), the name given its address.
  typeInto(host, mail->toField(), std::string(12, '\b') + "@example.org");
  host.tapView(mail->sendButton());
  host.wait(0.5);
  ASSERT_TRUE(mail->notice() && mail->notice()->isVisible());
  EXPECT_NE(mail->notice()->message().find("“Photo Club”"), std::string::npos) << mail->notice()->message();
  EXPECT_EQ(mail->notice()->message().find("bob"), std::string::npos) << mail->notice()->message();
  host.tapView(mail->notice()->buttonAtIndex(0));
  host.wait(0.5);
  typeInto(host, mail->toField(), " <club@example.org>", 10);
  EXPECT_EQ(mail->toField()->text(), "Photo Club <club@example.org>, friend@example.org, bob@example.org");
  host.tapView(mail->sendButton());
  ASSERT_EQ(recorder.results, std::vector<MFMailComposeResult>{MFMailComposeResultSent});
  const auto message = mailtest::readMail(*stringWithContentsOfFile(mail->lastMessagePath()));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->recipients("To"), (std::vector<mailtest::Recipient>{
                                           {"Photo Club", "club@example.org"}, {"", "friend@example.org"}, {"", "bob@example.org"}}));
}

namespace {

using Recipients = std::vector<mailtest::Recipient>;

// Recipients given by code and typed into the composer, and what Send must do with them.
struct ComposerCase {
  const char* what;
  std::vector<std::string> givenTo;
  std::string to, cc;
  std::vector<std::string> givenBcc;
  std::vector<std::string> named;  // in the notice; none when the message is sent
  std::vector<std::string> notNamed = {};
  Recipients sentTo = {}, sentCc = {}, sentBcc = {};
};

// Types the case into a composer on the headless host and taps Send: either every copy written
// is read back with GMime and holds the recipients expected, and no byte outside ASCII, or the
// notice names the pieces, nothing is written and the composer stays with what was typed.
void expectComposerSendsOrNames(const ComposerCase& c) {
  SCOPED_TRACE(c.what);
  std::filesystem::remove_all(MFMailComposeViewController::outboxDirectory());
  HeadlessHost host;
  MailRecorder recorder;
  auto mail = helloComposer(recorder);
  mail->setToRecipients(c.givenTo);
  mail->setBccRecipients(c.givenBcc);
  host.setRootViewController(mail);
  host.wait(0.1);
  if (!c.to.empty()) typeInto(host, mail->toField(), c.to);
  if (!c.cc.empty()) typeInto(host, mail->ccField(), c.cc);
  const std::string to = mail->toField()->text(), cc = mail->ccField()->text();
  host.tapView(mail->sendButton());
  host.wait(0.5);
  if (!c.named.empty()) {
    EXPECT_TRUE(recorder.results.empty());
    EXPECT_TRUE(outboxFiles().empty());
    auto notice = mail->notice();
    ASSERT_TRUE(notice && notice->isVisible());
    EXPECT_EQ(notice->title(), NSLocalizedString("MailRecipientsRefusedTitle"));
    for (const auto& piece : c.named) EXPECT_NE(notice->message().find(piece), std::string::npos) << notice->message();
    for (const auto& piece : c.notNamed) EXPECT_EQ(notice->message().find(piece), std::string::npos) << notice->message();
    EXPECT_EQ(mail->view()->window(), &host.window());
    EXPECT_EQ(mail->toField()->text(), to);
    EXPECT_EQ(mail->ccField()->text(), cc);
    return;
  }
  ASSERT_EQ(recorder.results, std::vector<MFMailComposeResult>{MFMailComposeResultSent});
  const auto files = outboxFiles();
  ASSERT_EQ(files.size(), c.sentBcc.empty() ? 1u : 2u);
  for (const auto& path : files) {
    const auto message = mailtest::readMail(*stringWithContentsOfFile(path));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->formProblems(), std::vector<std::string>{}) << message->raw;
    EXPECT_EQ(message->recipients("To"), c.sentTo);
    EXPECT_EQ(message->recipients("Cc"), c.sentCc);
    EXPECT_EQ(message->recipients("Bcc"), hasSuffix(path, "-bcc.eml") ? c.sentBcc : Recipients{});
  }
}

}  // namespace

// Recipients typed into the composer's fields (and given by code) as people type them. Each
// message sent is read back with GMime: every recipient typed is in it once, where it first
// stands, and no header holds a byte outside ASCII. Every refused send names each piece that is
// no address, writes nothing and keeps the composer with what was typed.
TEST_F(System, ComposerSendsToEveryoneTypedOrRefusesAndNamesThePieces) {
  std::string tenTypos, longTypo = "bob " + std::string(60, 'x') + ".example.org";
  for (int i = 0; i < 10; ++i) tenTypos += "typo" + std::to_string(i) + ", ";
  const ComposerCase cases[] = {
      {"a space typed for the at sign", {}, "friend@example.org, bob example.org", "", {}, {"“bob example.org”"}, {"friend"}},
      {"a name without an address, in Cc", {}, "friend@example.org", "Bob", {}, {"“Bob”"}},
      {"an address cut short", {}, "bob@", "", {}, {"“bob@”"}},
      {"an accented local part", {}, "jürgen@example.org", "", {}, {"“jürgen@example.org”"}},
      {"a typo in what code gave", {"Bob", "ann@example.org"}, "", "", {}, {"“Bob”"}, {"ann@"}},
      {"a byte that is no UTF-8 in a name code gave garbles none of its letters", {"Équipe\xff <e@example.org>"}, "", "", {},
       {}, {}, {{"Équipe\uFFFD", "e@example.org"}}},
      {"a typo in the Bcc field", {}, "ann@example.org", "", {"hidden example.org"}, {"“hidden example.org”"}},
      {"a field full of typos, one too long to name whole", {}, longTypo + ", " + tenTypos, "", {},
       {"“" + longTypo.substr(0, 39) + "…”, “typo0”", "“typo6” and 3 more"}, {"typo7", ".example.org"}},
      {"a piece too long to name whole is cut before a flag, not inside it", {},
       "bob " + std::string(34, 'x') + "\U0001F1E9\U0001F1EA example.org", "", {},
       {"“bob " + std::string(34, 'x') + "…”"}},
      {"a comma inside a comment", {}, "c@example.org (Cy, Dee), dan@example.org", "", {}, {},
       {}, {{"Cy, Dee", "c@example.org"}, {"", "dan@example.org"}}},
      {"an accented domain goes as IDNA", {}, "Jörg <j@exämple.org>", "", {}, {}, {}, {{"Jörg", "j@exämple.org"}}},
      {"a domain typed in its IDNA form", {}, "Jörg <j@xn--exmple-cua.org>", "", {}, {}, {}, {{"Jörg", "j@exämple.org"}}},
      {"the same address three times", {}, "a@b.org, a@b.org, A <a@B.ORG>", "", {}, {}, {}, {{"", "a@b.org"}}},
      {"an address in To, Cc and Bcc goes where it stands first", {}, "a@b.org", "A <a@b.org>, c@d.org",
       {"a@b.org", "c@d.org", "e@f.org"}, {}, {}, {{"", "a@b.org"}}, {{"", "c@d.org"}}, {{"", "e@f.org"}}},
      {"a group and a route address", {}, "Friends: a@example.org, b@example.org;, <@relay.example:c@example.org>", "", {}, {}, {},
       {{"", "a@example.org"}, {"", "b@example.org"}, {"", "c@example.org"}}},
      {"a name with a backslash given by code, an address added", {"\"Ann \\\\ Lab\" <ann@example.org>"}, ", bob@example.org", "",
       {}, {}, {}, {{"Ann \\ Lab", "ann@example.org"}, {"", "bob@example.org"}}},
  };
  for (const auto& c : cases) expectComposerSendsOrNames(c);
}

// A stray bracket, a forgotten comma, a name taken for an address, typed into the composer (or
// given by code): the notice names each as typed and nothing is sent, where the message used to
// go to part of what was typed, or to a name made of an address. Quoted names and comments that
// hold brackets, and a group that names someone, are sent to everyone they name.
TEST_F(System, TypedTextAStrayBracketOrColonWouldDropIsNamedNotDropped) {
  const ComposerCase cases[] = {
      {"a stray < before a comma", {}, "friend@example.org <, bob@example.org", "", {}, {"“friend@example.org <”"}, {"bob@"}},
      {"< typed for the comma", {}, "friend@example.org< bob@example.org", "", {}, {"“friend@example.org< bob@example.org”"}},
      {"a comma forgotten", {}, "friend@example.org <bob@example.org>", "", {}, {"“friend@example.org <bob@example.org>”"}},
      {"a name with its address missing", {}, "Sales <, bob@example.org", "", {}, {"“Sales <”"}, {"bob@"}},
      {"a name taken for an address, in Cc", {}, "friend@example.org", "Mum:", {}, {"“Mum:”"}, {"friend@"}},
      {"text with a colon", {}, "Meeting: 3pm", "", {}, {"“Meeting: 3pm”"}},
      {"a bracket never closed", {}, "Bob <bob@example.org", "", {}, {"“Bob <bob@example.org”"}},
      {"a > that closes nothing", {}, "bob@example.org>", "", {}, {"“bob@example.org>”"}},
      {"a group with a member that is no address", {}, "Friends: a@example.org, bob;", "", {}, {"“Friends: a@example.org, bob”"}},
      {"a stray bracket in what code gave", {"friend@example.org< bob@example.org"}, "", "", {},
       {"“friend@example.org< bob@example.org”"}},
      {"brackets inside a quoted name and a comment, a group naming someone", {},
       "\"Sales <all>, @home\" <s@example.org>, J. Smith <j@example.org>", "Re: k@example.org (Mum: <K>);", {}, {}, {},
       {{"Sales <all>, @home", "s@example.org"}, {"J. Smith", "j@example.org"}}, {{"Mum: <K>", "k@example.org"}}},
  };
  for (const auto& c : cases) expectComposerSendsOrNames(c);
}

// Sent means every copy of the message is in the outbox, flushed to the disk; a send that failed
// leaves none (the outbox is read as whole messages: a copy left alone would reach some recipients
// and not the others). Every step of every copy's write is refused in turn, as a failing disk
// would refuse it: each time the send fails and leaves nothing in the outbox. With Bcc recipients alone, only their
// copy is written: a copy for To and Cc would have no one to go to.
TEST_F(System, OutboxHoldsWholeMessagesOrNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> to, bcc;
    std::vector<std::string> copies;  // the names' ends, in the order written
  } cases[] = {
      {"To and Bcc", {"a@example.org"}, {"b@example.org"}, {"-bcc.eml", ".eml"}},
      {"To alone", {"a@example.org"}, {}, {".eml"}},
      {"Bcc alone", {}, {"b@example.org"}, {"-bcc.eml"}},
  };
  const std::string outbox = MFMailComposeViewController::outboxDirectory();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(outbox);
    auto send = [&](const AtomicWriteWatch::Handler& onStep) {
      MailRecorder recorder;
      auto mail = helloComposer(recorder);
      mail->setToRecipients(c.to);
      mail->setBccRecipients(c.bcc);
      AtomicWriteWatch watch(onStep);
      mail->send();
      return std::make_tuple(recorder.results, mail->notice() ? mail->notice()->message() : std::string(), mail->lastMessagePath());
    };
    std::vector<std::pair<AtomicWriteStep, std::string>> steps;
    const auto [results, notice, path] = send([&](AtomicWriteStep step, const std::string& at) {
      steps.emplace_back(step, at);
      return true;
    });
    ASSERT_EQ(results, std::vector<MFMailComposeResult>{MFMailComposeResultSent});
    EXPECT_EQ(notice, "");
    // Each copy: its temporary file made, written and flushed, renamed, and the folder flushed.
    ASSERT_EQ(steps.size(), 5 * c.copies.size());
    for (size_t i = 0; i < c.copies.size(); ++i) {
      const AtomicWriteStep order[] = {AtomicWriteStep::Create, AtomicWriteStep::Write, AtomicWriteStep::SyncFile,
                                       AtomicWriteStep::Rename, AtomicWriteStep::SyncFolder};
      for (size_t k = 0; k < 5; ++k) EXPECT_EQ(steps[5 * i + k].first, order[k]) << i << ", " << k;
      EXPECT_TRUE(hasSuffix(steps[5 * i + 3].second, c.copies[i])) << steps[5 * i + 3].second;
    }
    auto files = outboxFiles();
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), c.copies.size());
    EXPECT_EQ(path, steps[steps.size() - 2].second);  // the last copy's name
    const auto copy = mailtest::readMail(*stringWithContentsOfFile(path));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->recipients("To").size(), c.to.size());
    EXPECT_EQ(copy->recipients("Bcc").size(), hasSuffix(path, "-bcc.eml") ? c.bcc.size() : 0u);

    for (size_t refused = 0; refused < steps.size(); ++refused) {
      SCOPED_TRACE(testing::Message() << "step " << refused << " refused: " << static_cast<int>(steps[refused].first) << " "
                                      << steps[refused].second);
      std::filesystem::remove_all(outbox);
      size_t step = 0;
      const auto [told, why, failedPath] = send([&](AtomicWriteStep, const std::string&) { return step++ != refused; });
      // Not sent, and said so (with the refused step's reason) by the composer, which stays.
      EXPECT_TRUE(told.empty());
      EXPECT_NE(why.find("(Input/output error)"), std::string::npos) << why;
      EXPECT_EQ(failedPath, "");
      EXPECT_EQ(outboxFiles(), std::vector<std::string>{});
    }
  }
}

// A message the outbox cannot take (a full disk refusing any step of either copy, or an outbox
// folder that cannot be made) is not sent, and no longer looks sent: the composer stays up with a
// notice that says the message could not be saved and why, in the system's words, and with all
// that was typed and attached. The delegate is told nothing, for the screens close the composer on
// any result. Send again, once the outbox takes the message, writes it once; Cancel after a failure
// tells the delegate it was cancelled.
TEST_F(System, ASendTheOutboxCannotSaveIsToldAndKeepsAllThatWasTyped) {
  const std::string outbox = MFMailComposeViewController::outboxDirectory();
  const std::string blocked = home_ + "/a file/Outbox";
  const Data photo = jpegPicture(40, 30);
  auto expected = [](const char* reason) {
    return "This message could not be saved to the outbox, so it has not been sent (" + std::string(reason) +
           "). Everything you wrote is still here: try Send again, or Cancel.";
  };
  // Each copy (the Bcc recipients', then To and Cc's) takes five steps; then the folder itself.
  constexpr size_t kSteps = 2 * 5;
  for (size_t refused = 0; refused <= kSteps; ++refused) {
    SCOPED_TRACE(testing::Message() << "step " << refused << " refused");
    const bool folder = refused == kSteps;
    std::filesystem::remove_all(outbox);
    if (folder) {
      // The outbox would be made inside a file.
      ASSERT_TRUE(writeStringToFile("not a folder", home_ + "/a file", false));
      setenv("VORANDEL_OUTBOX", blocked.c_str(), 1);
    }
    HeadlessHost host;
    MailRecorder recorder;
    auto mail = std::make_shared<MFMailComposeViewController>();
    mail->setMailComposeDelegate(&recorder);
    mail->setBccRecipients({"Hidden <hidden@example.org>"});
    mail->addAttachmentData(photo, "image/jpeg", "photo.jpg");
    host.setRootViewController(mail);
    host.wait(0.1);
    host.type("Ann <ann@example.org>");
    typeInto(host, mail->ccField(), "cy@example.org");
    typeInto(host, mail->subjectField(), "Our trip");
    host.tapView(mail->bodyView());
    host.type("See you soon");
    {
      size_t step = 0;
      AtomicWriteWatch full([&](AtomicWriteStep, const std::string&) { return step++ != refused; }, ENOSPC);
      host.tapView(mail->sendButton());
      host.wait(0.5);
      if (!folder) {
        EXPECT_GT(step, refused);
      }
    }
    EXPECT_TRUE(recorder.results.empty());
    EXPECT_EQ(outboxFiles(), std::vector<std::string>{});
    auto notice = mail->notice();
    ASSERT_TRUE(notice && notice->isVisible());
    EXPECT_EQ(notice->window(), &host.window());
    EXPECT_EQ(notice->title(), "Message Not Saved");
    EXPECT_EQ(notice->message(), expected(folder ? "Not a directory" : "No space left on device"));
    EXPECT_EQ(mail->view()->window(), &host.window());
    EXPECT_EQ(mail->toField()->text(), "Ann <ann@example.org>");
    EXPECT_EQ(mail->ccField()->text(), "cy@example.org");
    EXPECT_EQ(mail->subjectField()->text(), "Our trip");
    EXPECT_EQ(mail->bodyView()->text(), "See you soon");
    ASSERT_EQ(mail->attachmentViews().size(), 1u);
    host.tapView(notice->buttonAtIndex(0));
    host.wait(0.5);
    EXPECT_FALSE(notice->isVisible());

    if (folder) {
      // The last case cancels instead.
      host.tapView(mail->cancelButton());
      EXPECT_EQ(recorder.results, std::vector<MFMailComposeResult>{MFMailComposeResultCancelled});
      EXPECT_EQ(outboxFiles(), std::vector<std::string>{});
      setenv("VORANDEL_OUTBOX", outbox.c_str(), 1);
      std::filesystem::remove(home_ + "/a file");
      continue;
    }
    // The disk has room again: Send writes the message once, the Bcc recipients' copy beside it.
    host.tapView(mail->sendButton());
    ASSERT_EQ(recorder.results, std::vector<MFMailComposeResult>{MFMailComposeResultSent});
    auto files = outboxFiles();
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], mail->lastMessagePath().substr(0, mail->lastMessagePath().size() - 4) + "-bcc.eml");
    EXPECT_EQ(files[1], mail->lastMessagePath());
    for (const auto& path : files) {
      const auto message = mailtest::readMail(*stringWithContentsOfFile(path));
      ASSERT_TRUE(message);
      EXPECT_EQ(message->recipients("To"), (Recipients{{"Ann", "ann@example.org"}}));
      EXPECT_EQ(message->recipients("Cc"), (Recipients{{"", "cy@example.org"}}));
      const Recipients hidden = {{"Hidden", "hidden@example.org"}};
      EXPECT_EQ(message->recipients("Bcc"), hasSuffix(path, "-bcc.eml") ? hidden : Recipients{});
      EXPECT_EQ(message->header("Subject"), "Our trip");
      ASSERT_TRUE(message->body());
      EXPECT_EQ(message->body()->bytes, "See you soon");
      ASSERT_EQ(message->attachmentNames(), std::vector<std::string>{"photo.jpg"});
      EXPECT_EQ(message->parts[1].bytes, std::string(photo.begin(), photo.end()));
    }
  }
}

// The person types recipients as a mail program takes them and a long subject of Chinese letters,
// and sends: each recipient is named once, with their name; the subject comes back whole from
// encoded words of standard length; the attachment's accented name comes back whole; and the Bcc
// recipient is named only in the copy for the Bcc recipients, not in the message To and Cc get.
TEST_F(System, TypedRecipientsKeepTheirNamesAndBccStaysOutOfTheMessage) {
  HeadlessHost host;
  auto mail = std::make_shared<MFMailComposeViewController>();
  MailRecorder recorder;
  mail->setMailComposeDelegate(&recorder);
  mail->setSubject("来自VorandeliPhone版");
  mail->setBccRecipients({"Hidden Friend <hidden@example.com>"});
  mail->setMessageBody("Dear friend,", false);
  const Data photo = jpegPicture(60, 40);
  mail->addAttachmentData(photo, "image/jpeg", "Équipe Photo — été.jpg");
  host.setRootViewController(mail);
  host.wait(0.1);

  ASSERT_TRUE(mail->toField()->isFirstResponder());
  host.type("Photo Club <club@example.org>, \"Prints, Lab\" <lab@example.com>; friends@example.net");
  host.tapView(mail->ccField());
  host.type("\"Équipe Photo\" <equipe@example.org>");
  const CGRect subject = mail->subjectField()->convertRect(mail->subjectField()->bounds(), static_cast<const UIView*>(nullptr));
  host.tap(CGPointMake(CGRectGetMaxX(subject) - 4, subject.origin.y + subject.size.height / 2));
  std::string typed;
  for (int i = 0; i < 6; ++i) typed += "我们的旅行很好，照片在附件里。";
  typed += " See you soon";
  host.type(typed);
  host.tapView(mail->sendButton());
  ASSERT_EQ(recorder.results, std::vector<MFMailComposeResult>{MFMailComposeResultSent});

  const auto message = mailtest::readMail(*stringWithContentsOfFile(mail->lastMessagePath()));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->formProblems(), std::vector<std::string>{});
  const std::vector<mailtest::Recipient> to = {
      {"Photo Club", "club@example.org"}, {"Prints, Lab", "lab@example.com"}, {"", "friends@example.net"}};
  EXPECT_EQ(message->recipients("To"), to);
  EXPECT_EQ(message->recipients("Cc"), (std::vector<mailtest::Recipient>{{"Équipe Photo", "equipe@example.org"}}));
  EXPECT_EQ(message->header("Subject"), "来自VorandeliPhone版" + typed);
  EXPECT_EQ(message->attachmentNames(), std::vector<std::string>{"Équipe Photo — été.jpg"});
  EXPECT_FALSE(message->header("Bcc"));
  EXPECT_EQ(message->raw.find("hidden@example.com"), std::string::npos);

  // The Bcc recipients' copy, beside it: the same message, with its Bcc field.
  const auto files = outboxFiles();
  ASSERT_EQ(files.size(), 2u);
  const std::string bccPath = files[0] == mail->lastMessagePath() ? files[1] : files[0];
  EXPECT_EQ(bccPath, mail->lastMessagePath().substr(0, mail->lastMessagePath().size() - 4) + "-bcc.eml");
  const auto bccCopy = mailtest::readMail(*stringWithContentsOfFile(bccPath));
  ASSERT_TRUE(bccCopy);
  EXPECT_EQ(bccCopy->formProblems(), std::vector<std::string>{});
  EXPECT_EQ(bccCopy->recipients("Bcc"), (std::vector<mailtest::Recipient>{{"Hidden Friend", "hidden@example.com"}}));
  EXPECT_EQ(bccCopy->recipients("To"), to);
  EXPECT_EQ(bccCopy->header("Message-Id"), message->header("Message-Id"));
  EXPECT_EQ(bccCopy->header("Subject"), message->header("Subject"));
  ASSERT_EQ(bccCopy->parts.size(), 2u);
  EXPECT_EQ(bccCopy->parts[1].bytes, std::string(photo.begin(), photo.end()));
}

// Whatever a caller sets (control characters, quotes, separators, text that looks encoded, words
// too long for a line, letters of up to four octets, from one to thousands of them), the message
// keeps to the line rules and a mail program reads back the subject, the recipients' names and the
// attachment's name as the composer has them: line breaks and tabs as spaces, the other control
// characters gone. An attachment's type is a media type or nothing but bytes.
//
// Names and file names hold no encoded-word lookalike here: in a quoted name or parameter it is
// text by the standard, but GMime's reader, like most mail programs, decodes it there too.
TEST_F(System, ControlCharactersAndLongTextsNeverBreakTheMessage) {
  for (size_t length : {1, 2, 5, 37, 74, 75, 76, 77, 120, 376, 998, 1200, 3000}) {
    std::string chinese;
    for (size_t i = 0; i < length; ++i) chinese += "照";
    struct Kind {
      const char* what;
      std::string text, literal;  // for the subject; for the names and the file name
    } kinds[] = {{"mixed", hostileText(length, static_cast<unsigned>(length)), hostileText(length, static_cast<unsigned>(length), false)},
                 {"one ASCII word", std::string(length, 'a'), std::string(length, 'a')},
                 {"one Chinese word", chinese, chinese}};
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(kind.what) + ", " + std::to_string(length));
      const std::string& text = kind.text;
      const std::string& literal = kind.literal;
      auto mail = std::make_shared<MFMailComposeViewController>();
      MailRecorder recorder;
      mail->setMailComposeDelegate(&recorder);
      mail->setSubject(text);
      std::string quoted;
      for (char c : literal) quoted += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
      mail->setToRecipients({"\"" + quoted + "\" <to@example.com>", "x@example.com"});
      mail->setCcRecipients({"cc@example.com (" + escapedWith(literal, "()\\") + ")"});
      mail->setMessageBody("Body", false);
      mail->addAttachmentData(Data{1, 2, 3}, "image/jpeg", literal + ".jpg");
      mail->send();
      ASSERT_EQ(recorder.results, std::vector<MFMailComposeResult>{MFMailComposeResultSent});
      const auto message = mailtest::readMail(*stringWithContentsOfFile(mail->lastMessagePath()));
      ASSERT_TRUE(message);
      EXPECT_EQ(message->formProblems(), std::vector<std::string>{});
      // The subject keeps the spaces around it; a name is read without them.
      EXPECT_EQ(message->header("Subject"), mailHeaderText(text));
      EXPECT_EQ(message->attachmentNames(), std::vector<std::string>{mailHeaderText(literal + ".jpg")});
      const std::vector<mailtest::Recipient> to = {{trimmedSpaces(mailHeaderText(literal)), "to@example.com"}, {"", "x@example.com"}};
      EXPECT_EQ(message->recipients("To"), to);
      // The Cc recipient's name came from a comment: the name as the composer read it.
      std::vector<mailtest::Recipient> cc;
      for (const auto& shown : mail->ccRecipients())
        for (const auto& a : mailAddressesInField(shown)) cc.emplace_back(a.name, a.address);
      EXPECT_EQ(message->recipients("Cc"), cc);
      for (const auto& r : message->recipients("Cc")) EXPECT_FALSE(hasControlCharacter(r.first)) << r.first;
    }
  }

  struct Type {
    std::string given, written;
  } types[] = {{"image/jpeg\r\nX-Injected: yes", "image/jpeg"},
               {"image/jpg", "image/jpg"},
               {std::string("image/png\0", 10), "image/png"},
               {std::string(1, '\0'), "application/octet-stream"},
               {"imäge/jpeg", "application/octet-stream"},
               {"/jpeg", "application/octet-stream"},
               {"", "application/octet-stream"}};
  auto mail = std::make_shared<MFMailComposeViewController>();
  mail->setToRecipients({"to@example.com"});
  for (const auto& t : types) mail->addAttachmentData(Data{1}, t.given, "file");
  mail->send();
  const auto message = mailtest::readMail(*stringWithContentsOfFile(mail->lastMessagePath()));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->formProblems(), std::vector<std::string>{});
  EXPECT_EQ(message->raw.find("X-Injected"), std::string::npos);
  ASSERT_EQ(message->parts.size(), std::size(types) + 1);
  for (size_t i = 0; i < std::size(types); ++i) EXPECT_EQ(message->parts[i + 1].contentType, types[i].written) << i;
}

TEST_F(System, OpenURLIsRecordedAndUnknownSchemesRefused) {
  clearOpenedURLsForTesting();
  EXPECT_TRUE(openURL("itms-apps://itunes.example.com/app/id1"));
  EXPECT_TRUE(openURL("mailto:support@example.com"));
  EXPECT_FALSE(openURL("file:///etc/passwd"));
  EXPECT_FALSE(openURL(""));
  EXPECT_EQ(openedURLsForTesting(), (std::vector<std::string>{"itms-apps://itunes.example.com/app/id1", "mailto:support@example.com"}));
}

class TokenDelegate : public UIApplicationDelegate {
 public:
  void applicationDidRegisterForRemoteNotificationsWithDeviceToken(UIApplication*, const std::vector<uint8_t>& t) override {
    token = t;
  }
  std::vector<uint8_t> token;
};

TEST_F(System, PushTokenIsMadeOnceAndDeliveredToTheDelegate) {
  Data first = pushNotificationToken();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(pushNotificationToken(), first);
  auto delegate = std::make_shared<TokenDelegate>();
  UIApplication::sharedApplication().setDelegate(delegate);
  registerForRemoteNotificationTypes(7);
  EXPECT_TRUE(delegate->token.empty());
  RunLoop::main().runPending();
  EXPECT_EQ(delegate->token, first);
  EXPECT_EQ(registeredRemoteNotificationTypes(), 7u);
}

TEST_F(System, PageAllocationIsZeroFilledAndPageGranular) {
  vm_address_t address = 0;
  ASSERT_EQ(vm_allocate(mach_task_self(), &address, 10000, VM_FLAGS_ANYWHERE), KERN_SUCCESS);
  EXPECT_EQ(address % vm_page_size, 0u);
  auto* p = reinterpret_cast<unsigned char*>(address);
  size_t rounded = (10000 + vm_page_size - 1) / vm_page_size * vm_page_size;
  for (size_t i = 0; i < rounded; i += 97) EXPECT_EQ(p[i], 0);
  p[rounded - 1] = 1;  // the whole last page is usable
  EXPECT_EQ(vm_deallocate(mach_task_self(), address, 10000), KERN_SUCCESS);
  EXPECT_EQ(vm_allocate(mach_task_self(), nullptr, 10, VM_FLAGS_ANYWHERE), KERN_INVALID_ARGUMENT);
  EXPECT_EQ(vm_deallocate(mach_task_self(), address + 1, 10), KERN_INVALID_ADDRESS);
  EXPECT_STRNE(mach_error_string(KERN_NO_SPACE), "");
}

TEST_F(System, SoundsAreRecordedAndMissingFilesRefused) {
  std::string wav = home_ + "/hit.wav";
  std::ofstream(wav) << "RIFF";
  SystemSoundID id = 0;
  EXPECT_EQ(AudioServicesCreateSystemSoundID(fileURLWithPath(home_ + "/none.wav"), &id), kAudioFileNotFound);
  ASSERT_EQ(AudioServicesCreateSystemSoundID(fileURLWithPath(wav), &id), kAudioServicesNoError);
  clearPlayedSoundsForTesting();
  EXPECT_EQ(AudioServicesPlaySystemSound(id), kAudioServicesNoError);
  EXPECT_EQ(playedSoundsForTesting(), std::vector<std::string>{wav});
  EXPECT_EQ(AudioServicesDisposeSystemSoundID(id), kAudioServicesNoError);
  EXPECT_NE(AudioServicesPlaySystemSound(id), kAudioServicesNoError);
}

TEST_F(System, LocationIsNoneByDefaultAndFollowsConfiguration) {
  CLLocationManager manager;
  manager.setDistanceFilter(100);
  manager.setDesiredAccuracy(kCLLocationAccuracyKilometer);
  manager.startUpdatingLocation();
  EXPECT_FALSE(CLLocationManager::locationServicesEnabled());
  EXPECT_FALSE(manager.location());
  setenv("VORANDEL_LOCATION", "31.23,121.47", 1);
  EXPECT_TRUE(CLLocationManager::locationServicesEnabled());
  ASSERT_TRUE(manager.location());
  EXPECT_DOUBLE_EQ(manager.location()->coordinate.longitude, 121.47);
  setenv("VORANDEL_LOCATION", "95,0", 1);  // out of range: ignored
  EXPECT_FALSE(manager.location());
  unsetenv("VORANDEL_LOCATION");
  CLLocationManager::setLocationForTesting(CLLocationCoordinate2D{-33.9, 18.4});
  CLLocationManager::setAuthorizationForTesting(kCLAuthorizationStatusDenied);
  EXPECT_EQ(CLLocationManager::authorizationStatus(), kCLAuthorizationStatusDenied);
  EXPECT_FALSE(manager.location());
}

class PinDelegate : public MKMapViewDelegate {
 public:
  std::shared_ptr<MKAnnotationView> mapViewViewForAnnotation(MKMapView& map, const std::shared_ptr<MKAnnotation>& a) override {
    auto view = std::dynamic_pointer_cast<MKPinAnnotationView>(map.dequeueReusableAnnotationViewWithIdentifier("AnnotationIdentifier"));
    if (!view) {
      view = std::make_shared<MKPinAnnotationView>(a, "AnnotationIdentifier");
      ++made;
    }
    view->setAnimatesDrop(true);
    view->setCanShowCallout(true);
    return view;
  }
  int made = 0;
};

TEST_F(System, MapPlacesPinsAndReusesTheirViews) {
  MKMapView map(CGRectMake(0, 0, 300, 200));
  PinDelegate delegate;
  map.setDelegate(&delegate);
  CLLocationCoordinate2D here{31.23, 121.47};
  map.setRegion(MKCoordinateRegionMakeWithDistance(here, 2000, 2000), true);
  EXPECT_NEAR(map.region().span.latitudeDelta, 2000 / 111320.0, 1e-9);
  auto pin = std::make_shared<MKPointAnnotation>();
  pin->setCoordinate(here);
  map.addAnnotation(pin);
  map.layoutIfNeeded();
  auto view = map.viewForAnnotation(pin);
  ASSERT_TRUE(view);
  EXPECT_NEAR(view->center().x, 150, 1e-6);
  EXPECT_NEAR(view->frame().origin.y + view->frame().size.height, 100, 1e-6);  // the foot on the spot
  CGPoint north = map.convertCoordinateToPoint({here.latitude + map.region().span.latitudeDelta / 4, here.longitude});
  EXPECT_NEAR(north.y, 50, 1e-6);
  map.removeAnnotations(map.annotations());
  EXPECT_TRUE(map.annotations().empty());
  map.addAnnotation(pin);
  EXPECT_EQ(delegate.made, 1);
  EXPECT_EQ(map.viewForAnnotation(pin).get(), view.get());
}

TEST_F(System, UsageStatisticsStayLocal) {
  UsageStatistics::startWithAppkey("a9c06e2bd4f81ca5e7d2b9c6", 1);
  UsageStatistics::updateOnlineConfig();
  UsageStatistics::event("APP_START");
  auto events = UsageStatistics::recordedEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_NE(events[2].find("event APP_START"), std::string::npos);
  EXPECT_TRUE(hasPrefix(UsageStatistics::logPath(), home_));
}

// The app's key never reaches the log in clear, whether given or asked of the delegate, and the log
// is the owner's alone: made so, or closed to others where an older version left it open to all.
TEST_F(System, UsageStatisticsLogHoldsNoKeyInClearAndIsTheOwnersAlone) {
  const std::string key = "a9c06e2bd4f81ca5e7d2b9c6";
  struct KeyGiver : UsageStatisticsDelegate {
    std::string key;
    std::string appKey() override { return key; }
  } giver;
  giver.key = key;
  const struct {
    const char* name;
    bool olderLog;     // a log left by an older version, readable to all
    bool fromDelegate;
  } cases[] = {{"new log, key given", false, false}, {"older log, key from the delegate", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = UsageStatistics::logPath();
    std::filesystem::remove(path);
    if (c.olderLog) {
      ASSERT_TRUE(writeStringToFile("2013-05-01 10:00:00 check-update\n", path, false));
      std::filesystem::permissions(path, std::filesystem::perms(0644));
    }
    if (c.fromDelegate) UsageStatistics::startWithAppkey("", 1, &giver);
    else UsageStatistics::startWithAppkey(key, 1);
    const std::string log = stringWithContentsOfFile(path).value_or("");
    EXPECT_EQ(log.find(key.substr(0, 8)), std::string::npos) << log;
    const auto lines = UsageStatistics::recordedEvents();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(" start key=**** policy=1"), std::string::npos) << lines.back();
    EXPECT_EQ(lines.size(), c.olderLog ? 2u : 1u);
    EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(path).permissions()), 0600u);
  }
}

}  // namespace

namespace {

TEST_F(System, RegionThatFitsKeepsTheGroundUndistorted) {
  CLLocationCoordinate2D here{31.23, 121.47};
  double cosLat = std::cos(here.latitude * M_PI / 180);
  MKCoordinateRegion square = MKCoordinateRegionMakeWithDistance(here, 2000, 2000);
  struct Case {
    CGRect frame;
    double wantLat, wantLon;  // expected spans
  };
  const std::vector<Case> cases = {
      // Wider than high: the east-west span grows to 3000 m.
      {CGRectMake(0, 0, 300, 200), 2000 / 111320.0, 3000 / (111320.0 * cosLat)},
      // Higher than wide: the north-south span grows to 4000 m.
      {CGRectMake(0, 0, 100, 200), 4000 / 111320.0, 2000 / (111320.0 * cosLat)},
      // Square: unchanged.
      {CGRectMake(0, 0, 150, 150), 2000 / 111320.0, 2000 / (111320.0 * cosLat)},
      // No size yet: unchanged.
      {CGRectMake(0, 0, 0, 0), 2000 / 111320.0, 2000 / (111320.0 * cosLat)},
  };
  for (const auto& c : cases) {
    MKMapView map(c.frame);
    MKCoordinateRegion fit = map.regionThatFits(square);
    EXPECT_NEAR(fit.span.latitudeDelta, c.wantLat, 1e-9) << c.frame.size.width;
    EXPECT_NEAR(fit.span.longitudeDelta, c.wantLon, 1e-9) << c.frame.size.width;
    EXPECT_EQ(fit.center.latitude, here.latitude);
    map.setRegion(square, false);
    EXPECT_NEAR(map.region().span.longitudeDelta, c.wantLon, 1e-9);
  }
  // On the fitted map a point 500 m east is as far from the centre as one 500 m north.
  MKMapView map(CGRectMake(0, 0, 300, 200));
  map.setRegion(square);
  CGPoint north = map.convertCoordinateToPoint({here.latitude + 500 / 111320.0, here.longitude});
  CGPoint east = map.convertCoordinateToPoint({here.latitude, here.longitude + 500 / (111320.0 * cosLat)});
  EXPECT_NEAR(100 - north.y, east.x - 150, 1e-6);
}

// Without tiles the ground still says where it is and how far is far: the centre's coordinates
// with their hemispheres, and a scale bar of a round distance no longer than a third of the width.
TEST_F(System, MapGroundNamesItsCentreAndARoundScale) {
  struct Case {
    CLLocationCoordinate2D centre;
    double meters;  // the square region asked for
    CGRect frame;
    const char* where;
    const char* distance;
    double across;  // ground metres across the fitted view
  };
  const std::vector<Case> cases = {
      {{31.23, 121.47}, 2000, CGRectMake(0, 0, 300, 200), "31.23000\u00B0 N, 121.47000\u00B0 E", "1 km", 3000},
      {{-33.5, -70.25}, 2000, CGRectMake(0, 0, 296, 220), "33.50000\u00B0 S, 70.25000\u00B0 W", "500 m", 2000 * 296 / 220.0},
      {{0.5, -0.25}, 100, CGRectMake(0, 0, 300, 200), "0.50000\u00B0 N, 0.25000\u00B0 W", "50 m", 150},
      {{60, 10}, 200000, CGRectMake(0, 0, 300, 300), "60.00000\u00B0 N, 10.00000\u00B0 E", "50 km", 200000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    MKMapView map(c.frame);
    map.setRegion(MKCoordinateRegionMakeWithDistance(c.centre, c.meters, c.meters));
    EXPECT_EQ(map.coordinateCaption(), c.where);
    EXPECT_EQ(map.scaleCaption(), c.distance);
    const double meters = std::stod(c.distance) * (std::string(c.distance).find("km") != std::string::npos ? 1000 : 1);
    EXPECT_NEAR(map.scaleBarFrame().size.width, meters / c.across * c.frame.size.width, 1e-6);
    EXPECT_LE(map.scaleBarFrame().size.width, c.frame.size.width / 3 + 1e-9);
    EXPECT_GT(map.scaleBarFrame().size.width, c.frame.size.width / 3 / 2.5);
    EXPECT_TRUE(CGRectContainsRect(map.bounds(), map.scaleBarFrame()));
    EXPECT_TRUE(CGRectContainsRect(map.bounds(), map.coordinateCaptionFrame()));
  }
}

class PanelOwner : public UIResponder {
 public:
  std::shared_ptr<MKMapView> mapView;
};

TEST_F(System, InterfaceFilesMayDeclareMapViews) {
  PanelOwner owner;
  NibBinder binder;
  binder.outlet("mapView", owner.mapView);
  auto root = UINib::instantiateFromText(
      R"({"root": {"class": "UIView", "frame": [0, 0, 320, 200],
                   "subviews": [{"class": "MKMapView", "frame": [10, 10, 300, 180], "outlet": "mapView",
                                 "properties": {"hidden": true}}]}})",
      "InfoPanel", &owner, binder);
  ASSERT_TRUE(root);
  ASSERT_TRUE(owner.mapView);
  EXPECT_TRUE(owner.mapView->isHidden());
  EXPECT_EQ(owner.mapView->frame().size.width, 300);
  EXPECT_EQ(owner.mapView->superview(), root.get());
}

TEST_F(System, HandHeldGravityHasThreeAxesAndSmallNoise) {
  RunLoop::main().setVirtualClock(true);
  setRandomSeed(1);
  Samples s;
  auto& acc = UIAccelerometer::sharedAccelerometer();
  acc.simulateAcceleration(0.05, -0.94, -0.33);  // the start-up reading (other tests turn the phone)
  acc.setUpdateInterval(0.2);
  acc.setDelegate(&s);
  // Half an interval past the tenth sample: the sample times are sums of 0.2 s in floating point
  // and may land a hair after 2 s.
  RunLoop::main().advance(2.1);
  ASSERT_EQ(s.samples.size(), 10u);
  double lo[3] = {9, 9, 9}, hi[3] = {-9, -9, -9};
  bool varies = false;
  for (const auto& a : s.samples) {
    double v[3] = {a.x, a.y, a.z};
    for (int i = 0; i < 3; ++i) {
      EXPECT_NE(v[i], 0.0);
      lo[i] = std::min(lo[i], std::fabs(v[i]));
      hi[i] = std::max(hi[i], std::fabs(v[i]));
    }
    EXPECT_NEAR(std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z), 1.0, 0.03);
    varies |= a.x != s.samples[0].x;
  }
  EXPECT_TRUE(varies) << "noise";
  // A steady hand: the anti-shake window (largest range per axis at most 0.045 g) passes.
  for (int i = 0; i < 3; ++i) EXPECT_LE(hi[i] - lo[i], 0.045);
  setRandomSeed(std::nullopt);
}

// The collage's shake judgement: ranges of absolute values over windows of five samples.
double largestRange(const std::vector<UIAcceleration>& samples, size_t from) {
  double r = 0;
  for (int axis = 0; axis < 3; ++axis) {
    double lo = 99, hi = -99;
    for (size_t i = from; i < from + 5 && i < samples.size(); ++i) {
      double v = std::fabs(axis == 0 ? samples[i].x : axis == 1 ? samples[i].y : samples[i].z);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    r = std::max(r, hi - lo);
  }
  return r;
}

TEST_F(System, ShakeGestureFromCodeAndFromTheHeadlessScript) {
  HeadlessHost host(CGSizeMake(320, 480));
  Samples s;
  auto& acc = UIAccelerometer::sharedAccelerometer();
  acc.simulateAcceleration(0.05, -0.94, -0.33);
  acc.setUpdateInterval(0.2);
  acc.setDelegate(&s);
  // Every wait below ends half an interval away from a sample: the clock runs on from the real
  // time, where five sums of 0.2 may land a hair either side of a whole second.
  host.wait(1.1);
  ASSERT_EQ(s.samples.size(), 5u);
  EXPECT_LT(largestRange(s.samples, 0), 0.045);
  acc.simulateShake();
  EXPECT_TRUE(acc.isShaking());
  host.wait(1.0);
  EXPECT_GT(largestRange(s.samples, 5), 0.9);
  host.wait(1.0);
  EXPECT_FALSE(acc.isShaking());
  EXPECT_LT(largestRange(s.samples, 12), 0.045) << "steady again after the shake";

  // The same through a script, with a flat phone and no noise.
  s.samples.clear();
  std::istringstream script("gravity 0 0 -1\nnoise 0\nwait 1\nshake 1\nwait 1\nshake\nwait 0.2\n");
  std::string error;
  ASSERT_TRUE(host.runScript(script, &error)) << error;
  ASSERT_EQ(s.samples.size(), 11u);
  EXPECT_DOUBLE_EQ(s.samples[0].z, -1);
  EXPECT_DOUBLE_EQ(s.samples[0].x, 0);
  EXPECT_GT(largestRange(s.samples, 5), 0.9);
  std::istringstream bad("gravity 1 2\n");
  EXPECT_FALSE(host.runScript(bad, &error));
  acc.setNoise(UIAccelerometer::kDefaultNoise);
  acc.simulateAcceleration(0.05, -0.94, -0.33);
  acc.setDelegate(nullptr);
}

}  // namespace

namespace {
// The alert on the window, if one is up.
std::shared_ptr<UIAlertView> alertOn(UIWindow& window) {
  for (const auto& cover : window.subviews())
    for (const auto& v : cover->subviews())
      if (auto alert = std::dynamic_pointer_cast<UIAlertView>(v); alert && alert->isVisible()) return alert;
  return nullptr;
}
}  // namespace

// A copy already in the outbox when a later step failed (its folder's flush, or the next copy's
// rename), which could not be removed again (a disk gone read-only), stands whole: the composer
// does not call the message unsent but saved in part, and Send finishes that same message, writing
// only what is missing, never a second one. Cancel removes what stands, and says so when it cannot.
TEST_F(System, ACopyThatCannotBeTakenBackIsFinishedNotWrittenTwice) {
  enum class Then { Send, CancelRefused, Cancel };
  struct Case {
    const char* what;
    std::vector<std::string> bcc;
    std::function<bool(AtomicWriteStep, const std::string&)> refuses;
    std::vector<std::string> standing;  // the names' ends of the copies left
    Then then;
  };
  auto flushOfAll = [](AtomicWriteStep step, const std::string&) { return step == AtomicWriteStep::SyncFolder; };
  auto renameOfToCopy = [](AtomicWriteStep step, const std::string& path) {
    return step == AtomicWriteStep::Rename && hasSuffix(path, ".eml") && !hasSuffix(path, "-bcc.eml");
  };
  const Case cases[] = {
      {"the folder flush fails, then send", {}, flushOfAll, {".eml"}, Then::Send},
      {"the To copy's rename fails after the Bcc copy, then send", {"b@example.org"}, renameOfToCopy, {"-bcc.eml"}, Then::Send},
      {"cancelled while the disk is still read-only", {}, flushOfAll, {".eml"}, Then::CancelRefused},
      {"cancelled once it can be removed", {"b@example.org"}, renameOfToCopy, {"-bcc.eml"}, Then::Cancel},
  };
  const std::string outbox = MFMailComposeViewController::outboxDirectory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(outbox);
    HeadlessHost host;
    MailRecorder recorder;
    auto mail = helloComposer(recorder);
    mail->setToRecipients({"a@example.org"});
    mail->setBccRecipients(c.bcc);
    host.setRootViewController(mail);
    host.wait(0.1);
    const std::vector<AtomicWriteWatch::Refusal> readOnly = {{AtomicWriteStep::Remove, EROFS}};
    auto sendRefused = [&] {
      AtomicWriteWatch watch([&](AtomicWriteStep step, const std::string& path) {
        return step != AtomicWriteStep::Remove && !c.refuses(step, path);
      }, readOnly, EIO);
      mail->send();
    };
    sendRefused();
    EXPECT_TRUE(recorder.results.empty());
    auto notice = mail->notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->title(), "Message Saved Only in Part");
    EXPECT_NE(notice->message().find("(Input/output error)"), std::string::npos) << notice->message();
    EXPECT_EQ(notice->message().find("not been sent"), std::string::npos) << notice->message();
    auto files = outboxFiles();
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), c.standing.size());
    for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(hasSuffix(files[i], c.standing[i])) << files[i];
    const std::string standingPath = files[0];
    const std::string standingText = *stringWithContentsOfFile(standingPath);
    ASSERT_TRUE(mailtest::readMail(standingText));  // whole
    host.wait(0.5);
    host.tapView(notice->buttonAtIndex(0));
    host.wait(0.5);

    // Still refused: tried again, nothing more is written.
    sendRefused();
    EXPECT_TRUE(recorder.results.empty());
    EXPECT_EQ(outboxFiles().size(), c.standing.size());
    host.wait(0.5);
    host.tapView(mail->notice()->buttonAtIndex(0));
    host.wait(0.5);

    if (c.then == Then::CancelRefused) {
      {
        AtomicWriteWatch watch([](AtomicWriteStep step, const std::string&) { return step != AtomicWriteStep::Remove; }, readOnly);
        mail->cancel();
      }
      EXPECT_EQ(recorder.results, std::vector<MFMailComposeResult>{MFMailComposeResultCancelled});
      auto left = alertOn(host.window());
      ASSERT_TRUE(left);
      EXPECT_EQ(left->title(), "Message Saved Only in Part");
      EXPECT_NE(left->message().find("(Read-only file system)"), std::string::npos) << left->message();
      EXPECT_EQ(outboxFiles(), std::vector<std::string>{standingPath});
      continue;
    }
    if (c.then == Then::Cancel) {
      mail->cancel();
      EXPECT_EQ(recorder.results, std::vector<MFMailComposeResult>{MFMailComposeResultCancelled});
      EXPECT_FALSE(alertOn(host.window()));
      EXPECT_TRUE(outboxFiles().empty());
      continue;
    }
    // The disk takes it now: the same message is finished, once.
    mail->send();
    ASSERT_EQ(recorder.results, std::vector<MFMailComposeResult>{MFMailComposeResultSent});
    files = outboxFiles();
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 1 + c.bcc.size());
    EXPECT_EQ(*stringWithContentsOfFile(standingPath), standingText);  // the standing copy as it was
    EXPECT_EQ(files.back(), mail->lastMessagePath());
    const std::string stem = standingPath.substr(0, standingPath.size() - c.standing[0].size());
    std::string messageID;
    for (const auto& path : files) {
      EXPECT_EQ(path.rfind(stem, 0), 0u) << path;  // one message, under one name
      const auto message = mailtest::readMail(*stringWithContentsOfFile(path));
      ASSERT_TRUE(message);
      if (messageID.empty()) messageID = message->header("Message-ID").value_or("");
      EXPECT_EQ(message->header("Message-ID").value_or(""), messageID);
      EXPECT_FALSE(messageID.empty());
    }
  }
}

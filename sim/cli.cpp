/*
 * Builds the command-line option table of the virtual reader and renders it two ways: plain help
 * text and a roff man page. cli_options keeps a function-local static vector of CliOption entries,
 * and find_cli_option, help_text and man_page all walk it. help_text lines the option names up in
 * one column and wraps their short help with wrapped. man_page escapes the table's text through
 * roff, adds a section listing the cards, then appends four fixed roff sections as they stand.
 */
#include "cli.h"

#include <algorithm>
#include <cstdio>

#include "card.h"
#include "common/reader_map.h"
#include "reader.h"

namespace ktic::sim {

namespace {

// Shown as it stands at the top of the help text, and passed through roff for the man page's
// DESCRIPTION, where its hyphens become roff minus signs.
const char kDescription[] =
    "A virtual card reader behind a pseudo-terminal. It prints the terminal's path on\n"
    "standard output, then serves requests until SIGINT or SIGTERM; SIGUSR1 takes the\n"
    "card out of the slot, or puts it back.";

// Ends the help text only; the man page carries the same material in its own sections.
const char kDetails[] =
    "Details (the cards, fault rules, CPU card scripts): man ktic-sim, or\n"
    "docs/virtual-reader.md in the source tree.";

// The man page's sections after OPTIONS, in roff. They say what the code in
// faults.cpp, cards/cpu_card.cpp and main.cpp does; docs/virtual-reader.md
// says the same for readers of the repository.
const char kFaults[] = R"(.SH FAULTS
.B \-\-faults
makes the reader spoil its answers as a bad line or a misbehaving device
would. SPEC is a list of rules separated by
.BR ; .
Each rule is a fault kind, optionally with
.B =
and a value, then options separated by commas. Numbers are decimal or
0x\-hexadecimal; a command byte is hex
.RB ( b7
or
.BR 0xb7 ).
.PP
Kinds:
.TP
.B silence
no answer at all
.TP
.BR lead [ =\fIB\fR ]
the answer's lead byte is B instead of 0x55 (default 0x00)
.TP
.B bcc
the answer's check byte is wrong
.TP
.BI cut= K
only the first K bytes of the answer are sent
.TP
.BR slow [ =\fIMS\fR ]
one byte of the answer comes MS milliseconds late (default 1000)
.TP
.BI status= S
the answer is status S (1\-255) with no data, and the command is not carried out
.TP
.BR noise [ =\fIN\fR ]
N random bytes (default 8) go out before the answer
.PP
Options:
.TP
.BI times= N
the rule fires on N requests, then never again (default 1; 0: no end; 0 when
.B p
is given)
.TP
.BR once ", " always
times=1, times=0
.TP
.BI p= P
the rule fires with probability P (0 to 1)
.TP
.BI seed= S
seed of the rule's random numbers (p and noise; default 1)
.TP
.BI cmd= HH
the rule looks only at requests with this command byte
.TP
.BI skip= K
the first K requests the rule looks at pass untouched
.TP
.BI at= I
slow: which byte of the answer is late (default 1; 0 delays the whole answer)
.PP
Rules are tried in order for every request the reader answers; the first
that fires spoils that answer. Except for status, the command has been
carried out: only its answer was spoiled.
)";

// Already roff with its escapes written by hand, so man_page appends it as it stands; passing it
// through roff would escape its backslashes a second time.
const char kScripts[] = R"(.SH CPU CARD SCRIPTS
The CPU card
.RB ( \-\-card\ cpu\ \-\-script\ \fIFILE\fR )
and the SAM
.RB ( \-\-sam\ \fIFILE\fR )
answer from a script: a text file of lines, where
.B #
starts a comment and hex may hold blanks:
.TP
.BI atr " HEX"
the answer to reset
.TP
.BI chunk " N"
the most response bytes the card gives at a time (1\-65536; the rest waits for
GET RESPONSE)
.TP
.BI ifsc " N"
the IFSC (1\-254) the answer to reset announces in the TA of its first T=1
group; the card refuses longer blocks
.TP
.BI wtx " N \fR[\fPF\fR]\fP"
before each answer the card asks N times for more time (S(WTX) with factor F,
default 1)
.TP
.BI garble " N"
the card's Nth block goes out once with a wrong LRC
.TP
.IB COMMAND " => " RESPONSE
a rule: RESPONSE is the data followed by SW1 SW2. A command matches a rule by
its header and data; its Le does not count.
.PP
The card answers an APDU as a card that hands out its replies through GET
RESPONSE:
.IP \(bu 2
GET RESPONSE (INS C0) gives the next waiting bytes; an Le larger than what
waits gives 6C and the count waiting; nothing waiting gives 69 85.
.IP \(bu 2
A command without a rule gives 6D 00; a malformed APDU 67 00.
.IP \(bu 2
A rule without data gives its SW. A rule with data: a command without Le
gives 61 and the count (the data wait for GET RESPONSE); an Le (0 meaning
256) other than the data's length gives 6C and the length; otherwise the
data, at most a chunk at a time, with 61 and the count still waiting, and
the rule's SW with the last bytes.
.IP \(bu 2
Before a reset (or after the power goes off) the reader answers status 0x93.
.PP
The card speaks T=1 (ISO/IEC 7816-3) strictly: a block with a wrong LRC, the
wrong N(S), longer than the IFSC or out of turn gets an R-block asking for it
again; chained blocks are acknowledged and gathered; replies longer than the
IFSD (32 until the host's S(IFS)) go out chained; S(RESYNCH), S(IFS) and
S(ABORT) are answered.
.PP
Example:
.PP
.nf
.RS
# a card with a file to read
atr 3B 84 81 31 FE 45 4B 54 49 43 9A
chunk 32
00A4000002 3F00 => 6F0A 8402 3F00 8504 0000 1000 9000
0084000008 => 1122334455667788 9000
.RE
.fi
)";

// Raw roff like the other sections, appended after the scripts section.
const char kProfiles[] = R"(.SH CPU CARD PROFILES
With
.BI \-\-profile " FILE"
the CPU card has an ISO/IEC 7816\-4 file system instead of a script: a master
file, DFs with names, transparent and linear record EFs with FIDs and short
identifiers, a triple\-DES key per DF for EXTERNAL AUTHENTICATE, PINs with
retry counters, and access conditions per file. Every card the reader makes
(at the start, from the feeder, from the state file) is made from the profile,
and each gets the next number from the profile's
.BR serial .
The profile is a text file, one entry a line, DFs nested up to their
.BR end :
.PP
.nf
.RS
serial 8800000000000001
mf
  ef 0002 binary 8 sfi 2 read free update never fill serial
  df 1001 name A000000003869807 key 404142434445464748494A4B4C4D4E4F diversify serial
    ef 0015 binary 48 sfi 21 read free update auth
    ef 0016 records 8 16 sfi 22 read free update auth
    pin 01 313233343536 tries 3 change auth
  end
end
.RE
.fi
.TP
.BI ef " FID"
.B binary
.I SIZE
or
.B records
.I COUNT LENGTH
(linear, fixed length);
.BI sfi " N"
(1\-30);
.B read
and
.B update
each
.BR free ,
.B auth
(after an external authentication with the key of the file's DF or one above
it) or
.B never
(free by default);
.BI fill " BYTE"
(hex) or
.B fill serial
(the card's number in BCD at the start)
.TP
.BI df " FID"
.BI name " AID"
(hex);
.BI key " KEY"
(16 bytes);
.B diversify serial
(the card's key is KEY diversified by its number: 3DES(KEY, number) then
3DES(KEY, number XOR FF..FF));
.BI tries " N"
(8 by default)
.TP
.BI pin " REF VALUE"
a PIN (hex reference and value),
.BI tries " N"
(3),
.B change
.I ACCESS
for CHANGE REFERENCE DATA with the new value only (with old and new it is
always allowed)
.TP
.BI atr " HEX"
the answer to reset (by default a T=1 one with the historical bytes KTFS)
.PP
The card answers SELECT (by FID, path and name), READ BINARY, UPDATE BINARY,
READ RECORD, UPDATE RECORD, APPEND RECORD, GET CHALLENGE, EXTERNAL
AUTHENTICATE, INTERNAL AUTHENTICATE (P1 00: 8 bytes enciphered with the key of
the current DF; P1 01: 16 bytes, the last 8 enciphered with that key
diversified by the first 8, as a SAM computes a card's cryptogram), VERIFY,
CHANGE REFERENCE DATA and GET RESPONSE with the status
words the standard gives: 6A 82 for a file it lacks, 69 82 for an access
condition not met, 63 00 for a wrong cryptogram, 63 Cx for a wrong PIN, 69 83
once no try is left, 6A 83 for a record it lacks, 6B 00 past a file's end.
Its files are kept in the state file; an ejected card leaves a readable dump
of them with
.BR \-\-keep\-ejected .
With
.BI \-\-sam\-profile " FILE"
the SAM in its socket is such a card too (nothing of it is kept).
)";

// Last of the fixed sections, so SIGNALS, EXIT STATUS, EXAMPLES and SEE ALSO close the man page in
// that order.
const char kTail[] = R"(.SH SIGNALS
.TP
.BR SIGINT ", " SIGTERM
stop serving and exit 0 (the state file is already saved)
.TP
.B SIGUSR1
take the card out of the slot, or put the last one taken out back in (the
.B \-\-card
one when none was taken out yet)
.SH EXIT STATUS
0 after SIGINT or SIGTERM, or after \-\-help and \-\-version;
1 when the reader cannot start (a terminal, the state file, a script, the
socket); 2 for a usage error.
.SH EXAMPLES
A reader with an SLE4442 card, reached through a fixed name:
.PP
.nf
.RS
ktic\-sim \-\-card 4442 \-\-link /tmp/reader &
ktic \-\-device /tmp/reader 4442 read 0 32
.RE
.fi
.PP
A reader that keeps its cards across restarts, and whose status query
answers 0x85 twice:
.PP
.nf
.RS
ktic\-sim \-\-state reader.state \-\-card 24c64 \e
        \-\-faults 'status=0x85,cmd=b9,times=2'
.RE
.fi
.PP
Take the card out and put it back:
.PP
.nf
.RS
kill \-USR1 %1
.RE
.fi
.SH SEE ALSO
.BR ktic (1),
docs/virtual\-reader.md in the source tree
)";

// roff text: backslashes and minus signs escaped, no line starting with a
// control character.
std::string roff(std::string_view s) {
  // Copies character by character. A backslash becomes \e, roff's printable backslash, and a
  // hyphen becomes \-, a minus sign, so "--card" comes out as "\-\-card".
  std::string o;
  for (char c : s) {
    if (c == '\\')
      o += "\\e";
    else if (c == '-')
      o += "\\-";
    else
      o += c;
  }
  // Only the first character of the whole result is checked. A leading '.' or apostrophe would
  // make roff read the line as a request, so the zero-width \& goes in front, turning ".x" into
  // "\&.x". Empty input stays empty.
  if (!o.empty() && (o[0] == '.' || o[0] == '\'')) o.insert(0, "\\&");
  return o;
}

// Words filled into lines of at most width columns, each indented.
std::string wrapped(const std::string &text, size_t indent, size_t width) {
  // Words are the pieces between single spaces. A word starts a new line when the indent, the line
  // so far, one blank and the word would pass width. Example with indent 2 and width 10 on "aaa
  // bbb ccc": 2+3+1+3=9 keeps "aaa bbb", then 2+7+1+3=13 breaks, giving "  aaa bbb\n  ccc\n".
  std::string out, line;
  size_t from = 0;
  while (from < text.size()) {
    size_t to = text.find(' ', from);
    if (to == std::string::npos) to = text.size();
    const std::string word = text.substr(from, to - from);
    // The !line.empty() test puts a word longer than the width on a line by itself instead of
    // emitting an empty line before it.
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += std::string(indent, ' ') + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    // After the last word, to equals text.size(), so from passes the end and the loop stops. Two
    // spaces in a row yield an empty word.
    from = to + 1;
  }
  // Flushes the last line. Empty text produces an empty string, with no blank line.
  if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
  return out;
}

// The option as the help text shows it, such as "--card NAME", or "-h, --help" for an option
// without a value. Its length decides the help column.
std::string spelled(const CliOption &o) {
  std::string s = o.name;
  if (o.value) s += std::string(" ") + o.value;
  return s;
}

}  // namespace

const std::vector<CliOption> &cli_options() {
  // Static, so the pointer its c_str() gives the table below stays valid after the function
  // returns.
  static const std::string default_version = std::string("Default: ") + kDefaultVersion + ".";
  // Built once, on the first call, from speed_list; the table holds its c_str() pointer, so it too
  // must live as long as the table.
  static const std::string speeds = "BPS is one of " + speed_list() +
                                    ". Kept in the reader's configuration byte; without it the reader keeps the "
                                    "configured speed (9600 for a fresh reader).";
  // Each entry lists its name or names, the value placeholder (nullptr when the option takes
  // none), a one-line help, longer text for the man page (nullptr when there is none) and, only on
  // --man-page, true to keep it out of both listings.
  static const std::vector<CliOption> options = {
      {"--card", "NAME", "the card in the slot at start (names below)",
       "Without it the slot holds what the state file says, else nothing. NAME is the card's name as the ktic "
       "tool's commands spell it (4442, 24c64, 1604b) or its chip name (SLE4442, AT24C64), in any case; none "
       "is the empty slot."},
      {"--state", "FILE", "keep memory and cards in FILE across restarts",
       "A restart with the same FILE finds everything as it was: the reader's memory, password and counter, "
       "the card in the slot and the cards taken out before."},
      {"--link", "PATH", "also make PATH a symbolic link to the terminal",
       "A fixed name for ktic --device PATH; removed when the reader stops."},
      {"--speed", "BPS", "line speed; the reader answers only at this speed",
       speeds.c_str()},
      {"--aux", "W,A", "strip auxiliary-port strings W and A around each byte",
       "Escapes: \\033 (octal), \\xHH, \\e (ESC), \\\\ and \\, (a comma). Example: --aux '\\033[5i,\\033[4i'"},
      {"--faults", "SPEC", "spoil answers on demand, e.g. 'bcc,p=0.1'", "See FAULTS."},
      {"--gap", "MS", "drop a request that stops for MS ms (default 500)", "MS is 1 to 60000."},
      {"--pace", nullptr, "send bytes at the line speed, as a real line does",
       "Each byte takes the time of 11 bits (start bit, 8 data bits, 2 stop bits) at the line speed, and an "
       "answer starts no earlier than its request could have come in: time-outs, progress and benchmarks "
       "behave as on a real reader. Without it the reader answers as fast as the pseudo-terminal allows."},
      {"--feeder", "MS", "a blank card of the same kind MS ms after each eject",
       "As an issuing machine's hopper does: the ejected card is gone, and MS milliseconds later a new, blank "
       "card of its kind is in the slot. MS is 0 to 60000."},
      {"--keep-ejected", "DIR", "keep each ejected card's memory as a file in DIR",
       "Each card the reader ejects leaves its memory image in DIR as card-NNNNNN-KIND.bin (NNNNNN counts from "
       "1, after the highest number DIR already holds; KIND is the card's chip name in lower case, as in "
       "sle4442 or at24c02). The file holds the card's memory in its address order, exactly the bytes of its "
       "memory line in a state file: security memory cards add their security memory after the main memory, "
       "a cpu card leaves an empty file (with --profile, a readable dump of its files, named .txt). DIR must be a directory, not a symbolic link. An image that cannot "
       "be written undoes the eject: the card stays in the slot and the eject is answered 0x92."},
      {"--version-string", "TEXT", "what the reader's version command answers",
       default_version.c_str()},
      {"--serial", "TEXT", "the reader's serial number (default KTSIM00000000001)",
       "TEXT is 1 to 16 printable ASCII characters; a shorter one is filled up with blanks to the 16 bytes the "
       "serial number has. Kept in the state file like the rest of the reader's memory: without the option a "
       "reader started again keeps the serial number it had. Several virtual readers given serial numbers of "
       "their own are told apart in an issuing journal."},
      {"--lpt", "SOCKET", "also serve parallel-port registers on SOCKET",
       "SOCKET is a local (Unix-domain) socket; the Windows build reaches it with KTIC_LPT=sim:SOCKET."},
      {"--script", "FILE", "the cpu card answers from this script",
       "Needs the cpu card in the slot; without it the card answers from a built-in script. See CPU CARD "
       "SCRIPTS."},
      {"--profile", "FILE", "the cpu card has the file system of this profile",
       "Every cpu card the reader makes has an ISO/IEC 7816-4 file system made from the profile FILE, each "
       "with the next card number; not with --script. See CPU CARD PROFILES."},
      {"--sam-profile", "FILE", "a SAM in its socket with the file system of this profile",
       "The SAM is a card of the profile FILE (see CPU CARD PROFILES): its keys compute cryptograms for the host "
       "with INTERNAL AUTHENTICATE; not with --sam."},
      {"--sam", "SCRIPT", "a SAM in its socket, answering SCRIPT or 'default'",
       "SCRIPT is a script file (see CPU CARD SCRIPTS), or default for the built-in one."},
      {"-v", nullptr, "trace frames on standard error", nullptr},
      {"--version", nullptr, "print the version and exit", nullptr},
      {"-h, --help", nullptr, "print this help and exit", nullptr},
      {"--man-page", nullptr, "print the man page in roff and exit", nullptr, true},
  };
  return options;
}

// An entry may spell several names separated by ", ". Each name is compared whole with arg, so
// "--help" matches "-h, --help" on its second piece. The value placeholder is not part of the
// match. The pointer returned points into the static table; nullptr when no name matches.
const CliOption *find_cli_option(std::string_view arg) {
  for (const CliOption &o : cli_options()) {
    std::string_view names = o.name;
    while (!names.empty()) {
      const size_t comma = names.find(", ");
      if (names.substr(0, comma) == arg) return &o;
      // With no comma left, names becomes empty and the loop moves on to the next entry.
      names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 2);
    }
  }
  return nullptr;
}

std::string speed_list() {
  std::string s;
  // Zero entries of kSpeedOfCode are skipped. The rest are joined with ", " in table order.
  for (long bps : reader_map::kSpeedOfCode)
    if (bps) s += (s.empty() ? "" : ", ") + std::to_string(bps);
  return s;
}

std::string help_text() {
  std::string s = "usage: ktic-sim [OPTION]...\n";
  s += kDescription;
  s += "\n\n";
  // The widest visible option spelling sets the column where every help text starts, width+4.
  size_t width = 0;
  for (const CliOption &o : cli_options())
    if (!o.hidden) width = std::max(width, spelled(o).size());
  for (const CliOption &o : cli_options()) {
    if (o.hidden) continue;
    // The meaning in a column of its own, wrapped when it is long.
    const std::string left = "  " + spelled(o);
    // The help is indented by width+4 on every line. The next line then overwrites the first
    // left.size() blanks, two plus the spelling's length, which is at most width+2, with "  " and
    // the spelling, so at least two blanks remain before the help. Example: width 20 and "--faults
    // SPEC" give a 15-character left over 24 blanks, leaving 9.
    std::string lines = wrapped(o.help, width + 4, 79);
    lines.replace(0, left.size(), left);
    s += lines;
  }
  // Only o.help appears in the help text; the longer o.more texts go to the man page alone.
  s += "\nCard names (any case; chip names such as SLE4442 too):\n";
  s += wrapped(cards::card_name_list(), 2, 78) + "\n";
  s += kDetails;
  s += "\n";
  return s;
}

std::string man_page(const std::string &version) {
  // The version passes through roff, since it may hold hyphens; the date field of .TH is left
  // empty.
  std::string s = ".TH KTIC-SIM 1 \"\" \"ktic " + roff(version) + "\" \"User Commands\"\n";
  s += ".SH NAME\nktic\\-sim \\- a virtual card reader behind a pseudo\\-terminal\n";
  s += ".SH SYNOPSIS\n.B ktic\\-sim\n[\\fIOPTION\\fR]...\n";
  s += ".SH DESCRIPTION\n" + roff(kDescription) + "\n";
  s += ".PP\nA program or the ktic tool opens the terminal as it would a serial line to a reader, and "
       "the virtual reader answers its requests as the reader does, with a card of your choice in the "
       "slot and, if asked, a SAM in its socket.\n";
  s += ".SH OPTIONS\n";
  for (const CliOption &o : cli_options()) {
    if (o.hidden) continue;
    s += ".TP\n";
    // With a value, .BI sets the name in bold and the placeholder in italics. The blank inside the
    // quoted name keeps the two apart in the output.
    s += o.value ? ".BI \"" + roff(o.name) + " \" " + roff(o.value) : ".B " + roff(o.name);
    s += "\n" + roff(o.help) + "\n";
    // The longer text becomes an indented paragraph under the same tag.
    if (o.more) s += ".IP\n" + roff(o.more) + "\n";
  }
  s += ".SH CARDS\nThe names\n.B \\-\\-card\ntakes; the chip's own name is taken too.\n";
  for (const cards::CardName &c : cards::kCardNames) {
    s += ".TP\n.B " + roff(c.name) + "\n";
    const std::string chip = c.chip;
    // The chip name is put in front only when it differs from the card's name and is not "none",
    // so a card named as its chip is not named twice.
    s += (chip == c.name || chip == "none" ? "" : roff(chip) + ": ") + roff(c.about) + "\n";
  }
  // The fixed sections are already roff and are appended as they stand, in the order of the man
  // page.
  s += kFaults;
  s += kScripts;
  s += kProfiles;
  s += kTail;
  return s;
}

}  // namespace ktic::sim

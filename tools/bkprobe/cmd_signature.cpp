// bkprobe signature learn FILE...
// bkprobe signature add --db FILE --ext EXT --hex "4d 5a" --offset N --size KB --group N [--name TEXT]
// bkprobe signature learn-add --db FILE --size KB --group N SAMPLE...
// bkprobe signature size --db FILE --id N --kb KB
// bkprobe signature remove --db FILE --id N
// Learns a signature from sample files, or changes the signature database
// FILE the way the preferences window does (the file is written whole).
#include <QFileInfo>
#include <cstdio>

#include "devices/GlobalApp.h"
#include "preferences/ManualSignature.h"
#include "preferences/SignatureDatabase.h"
#include "preferences/SignatureLearning.h"
#include "scanners/raw/HeaderList.h"
#include "tools/bkprobe/Probe.h"

namespace {

// The byte array is read up to length, not to its full size, so a two-byte signature 4D 5A at
// offset 0 prints as "offset 0 bytes 4D 5A".
void printSignature(const LearnedSignature& s)
{
    std::printf("offset %u bytes", s.offset);
    for (std::uint8_t i = 0; i < s.length; ++i) std::printf(" %02X", s.bytes[i]);
    std::printf("\n");
}

// Filters and reads the samples; prints what the panel would say.
bool learn(const QStringList& files, LearnedSignature& out, QString& extension)
{
    // The filter's remarks are printed before the count is tested, so they are seen even when too
    // few samples are left.
    const SampleSelection selection = FilterSampleFiles({}, files);
    for (const QString& m : SampleSelectionMessages(selection)) std::printf("%s\n", probe::Printable(m).constData());
    // The minimum is held against the files the filter accepted, not the files named on the
    // command line. Were the minimum 3 and one file accepted, the line would ask for 2 more.
    if (selection.accepted.size() < kMinimumSamples) {
        std::printf("%lld more sample files required.\n", static_cast<long long>(kMinimumSamples - selection.accepted.size()));
        return false;
    }
    std::vector<SampleHead> heads;
    QString failed;
    if (!ReadSampleHeads(selection.accepted, heads, &failed)) {
        std::printf("The sample file %s cannot be read.\n", probe::Printable(failed).constData());
        return false;
    }
    // The result lands in out before found is tested, so out is meaningful to the caller only when
    // learn() returns true.
    out = FindSignature(heads);
    if (!out.found) {
        std::printf("No Signature Found\n");
        return false;
    }
    // The first accepted sample alone decides the extension. It can be empty: plain learn ignores
    // it, while learn-add refuses it.
    extension = SampleExtension(selection.accepted.first());
    return true;
}

// Maps the editor's answer to an exit status. A negative typeId means there is no id to print, and
// the edit still counts as done.
int finish(const HeaderEdit& edit)
{
    if (!edit.ok) return probe::fail(edit.message);
    if (edit.typeId >= 0) std::printf("type id %d\n", edit.typeId);
    return 0;
}

// Options leave args as they are read, so whatever remains at a check is either a sample file or
// something not understood. Keep that order when adding a verb: take its options first, then test
// args.
int signatureCommand(const QStringList& argsIn)
{
    QStringList args = argsIn;
    if (args.isEmpty()) return probe::usage("signature");
    const QString verb = args.takeFirst();
    // Answered before --db is asked for, because learning only prints and needs no database.
    if (verb == QLatin1String("learn")) {
        if (args.isEmpty()) return probe::usage("signature");
        LearnedSignature s;
        QString extension;
        // learn() has already printed why it gave up, so only the status is left to return.
        if (!learn(args, s, extension)) return 1;
        printSignature(s);
        return 0;
    }

    const auto db = probe::takeOption(args, QStringLiteral("--db"));
    if (!db) return probe::usage("signature");
    GlobalApp& g = App();
    QString path = *db;
    const HeaderLoadReport report = g.Headers().Load(path);
    if (!report.opened) return probe::fail(report.Summary(path));
    // The command line edits the named file itself.
    HeaderEditor editor(g.Headers(), path, path);

    // A missing option and an unreadable number both come back as nullopt, and callers answer both
    // with the usage text.
    const auto number = [&](const char* name) -> std::optional<std::uint64_t> {
        const auto text = probe::takeOption(args, QString::fromLatin1(name));
        return text ? probe::parseNumber(*text) : std::nullopt;
    };
    if (verb == QLatin1String("size")) {
        const auto id = number("--id");
        const auto kb = number("--kb");
        // The limit is tested on the 64-bit number before it is narrowed; otherwise --id 261 would
        // wrap to 5 and change another type.
        if (!id || !kb || *id > 255 || !args.isEmpty()) return probe::usage("signature");
        return finish(editor.ChangeSize(std::uint8_t(*id), *kb));
    }
    if (verb == QLatin1String("remove")) {
        const auto id = number("--id");
        if (!id || *id > 255 || !args.isEmpty()) return probe::usage("signature");
        return finish(editor.Remove(std::uint8_t(*id)));
    }
    // These two are taken before the verb is known, so that for learn-add only the sample files
    // stay in args.
    const auto group = number("--group");
    const auto sizeKb = number("--size");
    if (!group || *group < 1 || *group > 8 || !sizeKb) return probe::usage("signature");
    if (verb == QLatin1String("learn-add")) {
        LearnedSignature s;
        QString extension;
        if (args.isEmpty() || !learn(args, s, extension)) return 1;
        if (extension.isEmpty()) return probe::fail(QStringLiteral("the samples have no extension"));
        UserSignature u;
        u.description = extension + QStringLiteral(" Files");
        u.typeText = extension;
        u.offset = s.offset;
        u.bytes.assign(s.bytes.begin(), s.bytes.begin() + s.length);
        // Clamped, since a plain cast would wrap: 4294967297 would become 1.
        u.sizeKb = std::uint32_t(std::min<std::uint64_t>(*sizeKb, UINT32_MAX));
        u.group = std::uint8_t(*group);
        // The range is judged on the number as typed, not on the clamped field, and ahead of Add()
        // so that a refused size changes nothing.
        if (!AverageSizeInRange(*sizeKb)) return probe::fail(QStringLiteral("Please enter file size between 1 KB and 2048 MB"));
        printSignature(s);
        return finish(editor.Add(u));
    }
    if (verb == QLatin1String("add")) {
        ManualEntry e;
        const auto ext = probe::takeOption(args, QStringLiteral("--ext"));
        const auto hex = probe::takeOption(args, QStringLiteral("--hex"));
        const auto offset = probe::takeOption(args, QStringLiteral("--offset"));
        const auto name = probe::takeOption(args, QStringLiteral("--name"));
        if (!ext || !hex || !offset || !args.isEmpty()) return probe::usage("signature");
        e.name = name ? *name : *ext + QStringLiteral(" Files");
        e.extension = *ext;
        e.header = *hex;
        e.offset = *offset;
        // The size has been through number() and goes back to decimal text for the check, so
        // "0x10" arrives there as "16".
        e.size = QString::number(*sizeKb);
        e.group = std::uint8_t(*group);
        UserSignature u;
        // An empty message means the entry was accepted and u is filled in; u must not be used
        // otherwise.
        const QString message = CheckManualEntry(e, &u);
        if (!message.isEmpty()) return probe::fail(message);
        return finish(editor.Add(u));
    }
    return probe::usage("signature");
}

}  // namespace

BKPROBE_COMMAND("signature",
                "signature learn FILE... | signature learn-add --db FILE --size KB --group N FILE... | "
                "signature add --db FILE --ext EXT --hex \"4d 5a\" --offset N --size KB --group N [--name TEXT] | "
                "signature size --db FILE --id N --kb KB | signature remove --db FILE --id N",
                signatureCommand);

#include "base/ui/FileTypeIcons.h"

#include "base/KeyedArray.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPainter>
#include <QStandardPaths>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

struct CacheEntry {
    char extension[8];
    uint64_t icon; // index + 1 into the icon store
};
static_assert(sizeof(CacheEntry) == 16);

struct IconCache {
    KeyedArray keys{sizeof(CacheEntry), 1, 100};
    std::vector<std::unique_ptr<QIcon>> icons;
};
std::unique_ptr<IconCache> g_cache;
std::mutex g_cacheLock;

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return out;
}

bool StartsWithExt(std::string_view upperExt, const char* ext4) {
    return upperExt.substr(0, 4) == ext4;
}

// The program's own icons: a text page, and the project's board.
QIcon OwnIcon(bool project, int large) {
    const int s = large ? 32 : 16;
    QPixmap p(s, s);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const double u = s / 16.0;
    if (project) {
        g.setBrush(QColor(0x2e, 0x7d, 0x32));
        g.setPen(QPen(QColor(0x1b, 0x5e, 0x20), u));
        g.drawRoundedRect(QRectF(1 * u, 2 * u, 14 * u, 12 * u), 2 * u, 2 * u);
        g.setBrush(QColor(0xd4, 0xaf, 0x37));
        g.setPen(Qt::NoPen);
        g.drawRect(QRectF(5 * u, 5 * u, 6 * u, 6 * u));
    } else {
        g.setBrush(Qt::white);
        g.setPen(QPen(QColor(0x60, 0x60, 0x60), u));
        g.drawRect(QRectF(2.5 * u, 0.5 * u, 11 * u, 15 * u));
        g.setPen(QPen(QColor(0x40, 0x40, 0xa0), u));
        for (int i = 0; i < 5; ++i)
            g.drawLine(QPointF(4.5 * u, (3.5 + 2.5 * i) * u), QPointF(11.5 * u, (3.5 + 2.5 * i) * u));
    }
    return QIcon(p);
}

// The icon of a fixed size, so that the two sizes are two entries.
QIcon Sized(const QIcon& icon, int large) {
    const int s = large ? 32 : 16;
    QIcon out;
    out.addPixmap(icon.pixmap(s, s));
    return out;
}

// The entries of one group of a desktop-entry style file (mimeapps.list, mimeinfo.cache, a
// .desktop file): key=value lines, no escapes needed for the keys read here.
std::vector<std::pair<QString, QString>> ReadGroup(const QString& path, QLatin1String group) {
    std::vector<std::pair<QString, QString>> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return out;
    bool in = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            in = line == QLatin1Char('[') + group + QLatin1Char(']');
        else if (in && !line.startsWith(QLatin1Char('#'))) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq > 0)
                out.emplace_back(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
        }
    }
    return out;
}

QString GroupValue(const std::vector<std::pair<QString, QString>>& entries, const QString& key) {
    for (const auto& [k, v] : entries)
        if (k == key)
            return v;
    return {};
}

// The Icon= of a desktop entry the system would start: not hidden, and its program present.
std::string DesktopEntryIcon(const QString& path) {
    const auto entry = ReadGroup(path, QLatin1String("Desktop Entry"));
    if (entry.empty() || GroupValue(entry, QStringLiteral("Hidden")) == QLatin1String("true"))
        return {};
    const QString tryExec = GroupValue(entry, QStringLiteral("TryExec"));
    const QString exec = GroupValue(entry, QStringLiteral("Exec"));
    const QString program = exec.startsWith(QLatin1Char('"'))
                                ? exec.section(QLatin1Char('"'), 1, 1)
                                : exec.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    for (const QString& p : {tryExec, program})
        if (!p.isEmpty() && QStandardPaths::findExecutable(p).isEmpty() &&
            !(p.startsWith(QLatin1Char('/')) && QFileInfo(p).isExecutable()))
            return {};
    if (program.isEmpty())
        return {};
    return GroupValue(entry, QStringLiteral("Icon")).toStdString();
}

// The icon of the program the desktop opens a MIME type with: the defaults of the mimeapps.list
// files (configuration folders first), then their added associations, then the applications
// each data folder's mimeinfo.cache names for the type; the first entry that can start and has a
// themed icon.
std::string DefaultApplicationIcon(const QString& mimeName) {
    const QStringList appDirs = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    QStringList lists;
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::ConfigLocation))
        lists << dir + QStringLiteral("/mimeapps.list");
    for (const QString& dir : appDirs)
        lists << dir + QStringLiteral("/mimeapps.list");
    QStringList candidates;
    for (const char* group : {"Default Applications", "Added Associations"})
        for (const QString& list : lists)
            candidates << GroupValue(ReadGroup(list, QLatin1String(group)), mimeName)
                              .split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& dir : appDirs)
        candidates << GroupValue(
                          ReadGroup(dir + QStringLiteral("/mimeinfo.cache"), QLatin1String("MIME Cache")),
                          mimeName)
                          .split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& desktop : candidates)
        for (const QString& dir : appDirs) {
            const QString path = dir + QLatin1Char('/') + desktop;
            if (!QFileInfo::exists(path))
                continue;
            const std::string icon = DesktopEntryIcon(path);
            if (!icon.empty() && QIcon::hasThemeIcon(QString::fromStdString(icon)))
                return icon;
            break; // the first folder holding a desktop file is the one the system uses
        }
    return {};
}

// The file's type: by name and content as the MIME database decides, except where only the name
// spoke for a type that is not text and the content reads as text: a Gerber layer named *.gbr is
// no GIMP brush, nor an NC drill file *.nc a NetCDF document.
QMimeType FileMimeType(const QString& name) {
    static const QMimeDatabase db;
    if (!QFileInfo(name).isFile())
        return db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    const QMimeType mime = db.mimeTypeForFile(name);
    const auto text = [](const QMimeType& t) {
        return t.name() == QLatin1String("text/plain") || t.inherits(QStringLiteral("text/plain"));
    };
    if (!mime.isValid() || mime.isDefault() || text(mime))
        return mime;
    const QMimeType content = db.mimeTypeForFile(name, QMimeDatabase::MatchContent);
    if (content.isValid() && text(content) && content != mime && !content.inherits(mime.name()))
        return content;
    return mime;
}

} // namespace

std::string FileNameExtension(std::string_view fileName) {
    for (std::size_t i = fileName.size(); i-- > 0;) {
        const char c = fileName[i];
        if (c == '/' || c == '\\' || c == ':')
            break;
        if (c == '.')
            return std::string(fileName.substr(i, 127));
    }
    return ".TXT";
}

std::string StockIconName(std::string_view extension) {
    const std::string e = Upper(extension);
    if (StartsWithExt(e, ".DOC"))
        return "x-office-document";
    for (const char* x : {".EXE", ".COM", ".BAT", ".DLL", ".SYS", ".VBX", ".OCX", ".VXD"})
        if (StartsWithExt(e, x))
            return "application-x-executable";
    if (StartsWithExt(e, ".HLP"))
        return "help-browser";
    if (StartsWithExt(e, ".INI") || StartsWithExt(e, ".INF"))
        return "text-x-generic";
    if (StartsWithExt(e, ".FON") || StartsWithExt(e, ".TTF") || StartsWithExt(e, ".FOT"))
        return "font-x-generic";
    if (StartsWithExt(e, ".TXT"))
        return "text-x-generic";
    if (StartsWithExt(e, ".PNJ"))
        return std::string("application-x-vkpnp-project");
    return "application-x-generic";
}

FileIconChoice ChooseFileTypeIcon(const std::string& fileName) {
    const QMimeType mime = FileMimeType(QString::fromStdString(fileName));
    if (!mime.isValid() || mime.isDefault())
        return {StockIconName(FileNameExtension(fileName)), FileIconSource::Stock, {}};
    std::string type = mime.name().toStdString();
    if (QIcon::hasThemeIcon(mime.iconName()))
        return {mime.iconName().toStdString(), FileIconSource::Mime, type};
    // A type the theme has no picture for shows the program that opens it before the type's
    // generic picture: a Gerber layer gets its viewer's icon, not the blank page of any file.
    // The desktop opens a type with a program for one of its parents when none is for the type.
    for (const QString& opened : QStringList{mime.name()} + mime.allAncestors()) {
        const std::string app = DefaultApplicationIcon(opened);
        if (!app.empty())
            return {app, FileIconSource::Application, type};
    }
    // Themed or not, the type's generic name; unthemed it is drawn with the fixed table's picture.
    return {mime.genericIconName().toStdString(), FileIconSource::Mime, type};
}

uint64_t MakeIconCacheKey(std::string_view extension, int large) {
    std::string e(extension.substr(0, 7));
    while (!e.empty() && e.back() == ' ')
        e.pop_back();
    e = Upper(e);
    uint64_t key = 0;
    for (std::size_t i = 0; i < 7; ++i)
        key |= uint64_t(i < e.size() ? uint8_t(e[i]) : 0) << (56 - 8 * i);
    return key + uint64_t(large ? 1 : 0);
}

const QIcon* LookupIconCache(std::string_view extension, int large) {
    const std::lock_guard lock(g_cacheLock);
    if (!g_cache)
        return nullptr;
    CacheEntry entry{};
    if (!g_cache->keys.Lookup(MakeIconCacheKey(extension, large), &entry) || entry.icon == 0 ||
        entry.icon > g_cache->icons.size())
        return nullptr;
    return g_cache->icons[entry.icon - 1].get();
}

bool AddIconToCache(std::string_view extension, const QIcon& icon, int large) {
    if (icon.isNull())
        return false;
    const std::lock_guard lock(g_cacheLock);
    if (!g_cache)
        g_cache = std::make_unique<IconCache>();
    const uint64_t key = MakeIconCacheKey(extension, large);
    if (g_cache->keys.Find(key) >= 0)
        return false;
    CacheEntry entry{};
    std::strncpy(entry.extension, std::string(extension.substr(0, 7)).c_str(), sizeof entry.extension - 1);
    g_cache->icons.push_back(std::make_unique<QIcon>(icon));
    entry.icon = g_cache->icons.size();
    if (g_cache->keys.Insert(key, &entry) == KeyedArray::kFailed) {
        g_cache->icons.pop_back();
        return false;
    }
    return true;
}

int FreeIconCache() {
    const std::lock_guard lock(g_cacheLock);
    g_cache.reset();
    return 1;
}

int IconCacheCount() {
    const std::lock_guard lock(g_cacheLock);
    return g_cache ? g_cache->keys.Count() : 0;
}

const QIcon* GetStockFileIcon(std::string_view extension, int large, int* cached) {
    if (const QIcon* hit = LookupIconCache(extension, large)) {
        if (cached)
            *cached = 1;
        return hit;
    }
    const std::string e = Upper(extension);
    QIcon icon;
    if (StartsWithExt(e, ".TXT") || StartsWithExt(e, ".PNJ"))
        icon = OwnIcon(StartsWithExt(e, ".PNJ"), large);
    else
        icon = QIcon::fromTheme(QString::fromStdString(StockIconName(extension)), OwnIcon(false, large));
    if (AddIconToCache(extension, Sized(icon, large), large)) {
        if (cached)
            *cached = 1;
        return LookupIconCache(extension, large);
    }
    return nullptr;
}

const QIcon* GetFileTypeIcon(const std::string& fileName, int large, int* cached) {
    if (cached)
        *cached = 0;
    const std::string extension = FileNameExtension(fileName);
    const std::string e = Upper(extension);
    if (StartsWithExt(e, ".EXE"))
        return GetStockFileIcon(extension, large, cached);
    const bool iconFile = StartsWithExt(e, ".ICO") || StartsWithExt(e, ".CUR");
    if (!iconFile) {
        if (const QIcon* hit = LookupIconCache(extension, large)) {
            if (cached)
                *cached = 1;
            return hit;
        }
    }
    const FileIconChoice choice = ChooseFileTypeIcon(fileName);
    if (choice.source == FileIconSource::Stock)
        return GetStockFileIcon(extension, large, cached);
    const bool own = StartsWithExt(e, ".TXT") || StartsWithExt(e, ".PNJ");
    const QIcon fallback =
        own ? OwnIcon(StartsWithExt(e, ".PNJ"), large)
            : QIcon::fromTheme(QString::fromStdString(StockIconName(extension)), OwnIcon(false, large));
    const QIcon icon = Sized(QIcon::fromTheme(QString::fromStdString(choice.name), fallback), large);
    if (AddIconToCache(extension, icon, large)) {
        if (cached)
            *cached = 1;
        return LookupIconCache(extension, large);
    }
    // An icon file's type asked for again: the first one made stays in the cache.
    return LookupIconCache(extension, large);
}

// The walk over a whole ODB++ job: the step to convert and the types of its layers from the job's
// matrix, then one conversion per layer folder of that step.
#include "base/Files.h"
#include "base/Memory.h"
#include "base/Text.h"
#include "import/odb/MemoryShare.h"
#include "import/odb/OdbConverter.h"
#include "vision/ImageBuffer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>
#include <thread>

namespace odb {

namespace {

// Equal lengths plus a match at position 0 make this a comparison of whole names. Without the
// length test, "top_mask" would pass for "top" because it begins with it.
bool SameNameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && FindTextNoCase(a, b) == 0;
}

// Returns a copy, not a view, so the result outlives the text it was cut from; ReadMatrix depends
// on this when it frees the file data. Text of nothing but blanks and tabs gives an empty string.
std::string Trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF, and a plain char beyond ASCII can be negative.
std::string UpperCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// One "STEP { ... }" or "LAYER { ... }" block of the matrix.
struct MatrixBlock {
    std::string kind;
    std::map<std::string, std::string> values; // keys upper case
    // A missing key counts as INT_MAX, so blocks without a ROW or COL sort behind the numbered
    // ones. Text that is no number reads as 0 through atoi. The lookup is exact, so key has to be
    // passed in upper case.
    int Number(const char* key) const {
        const auto it = values.find(key);
        return it == values.end() ? INT_MAX : std::atoi(it->second.c_str());
    }
    std::string Text(const char* key) const {
        const auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    }
};

// Reads the file "matrix" in the folder "matrix" below root, whatever the letter case of either.
// An empty root or a file that is missing or cannot be loaded gives an empty list rather than an
// error: roles then come from the layer names and steps from the folder listing.
std::vector<MatrixBlock> ReadMatrix(const std::string& root) {
    std::vector<MatrixBlock> blocks;
    char* data = nullptr;
    int32_t length = 0;
    const std::string matrixFolder = root.empty() ? std::string() : FindFileNoCase(root, "matrix");
    const std::string path = matrixFolder.empty() ? std::string() : FindFileNoCase(matrixFolder, "matrix");
    if (path.empty() || !LoadFileToMemory(path, &data, &length))
        return blocks;
    bool open = false;
    for (std::string_view raw : SplitLines(std::string_view(data, static_cast<size_t>(length)))) {
        const std::string line = Trimmed(raw);
        // A block opens only where something stands before the brace: "Step {" gives the kind
        // "STEP", a lone "{" opens nothing. Blocks do not nest, so inside an open one a line
        // ending in "{" is treated as ordinary content.
        if (!open && line.size() > 1 && line.back() == '{') {
            blocks.push_back({});
            blocks.back().kind = UpperCase(Trimmed(std::string_view(line).substr(0, line.size() - 1)));
            open = true;
        } else if (open && line == "}") {
            open = false;
        } else if (open) {
            // Splits at the first "=", so a value may contain further ones: "name = top" is stored
            // as NAME with the value "top". A key repeated within a block keeps its last value,
            // and lines without "=" are skipped.
            const size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            blocks.back().values[UpperCase(Trimmed(std::string_view(line).substr(0, eq)))] =
                Trimmed(std::string_view(line).substr(eq + 1));
        }
    }
    MemFree(data);
    return blocks;
}

// The job's root: the folder that holds its "steps" folder; empty when there is none.
std::string JobRoot(const std::string& jobFolder, std::string* stepsFolder) {
    // *stepsFolder is written only when the folder was found, and callers that need just the root
    // may pass null.
    std::string steps;
    if (!FindFolderRecursive(jobFolder, "steps", &steps, nullptr))
        return {};
    if (stepsFolder)
        *stepsFolder = steps;
    return std::filesystem::path(steps).parent_path().string();
}

std::vector<std::string> SubfolderNames(const std::string& folder) {
    std::vector<std::string> names;
    FindData entry;
    FindHandle listing = FindFirstFileSafe(folder + "/*", entry);
    if (!listing)
        return names;
    do {
        if (entry.isFolder)
            names.push_back(entry.name);
    } while (FindNextFileSafe(listing, entry));
    FindCloseSafe(listing);
    // Sorting makes the order independent of how the file system lists entries. That matters where
    // OdbJobSteps falls back to this list, since its first name is the default step.
    std::sort(names.begin(), names.end());
    return names;
}

// Roles of the layers the matrix lists, keyed by their upper-case names; only board layers have
// one. Sides follow the rows: above the first copper layer is the top, below the last the bottom.
std::map<std::string, OdbFileRole> MatrixRoles(const std::vector<MatrixBlock>& matrix) {
    std::map<std::string, OdbFileRole> roles;
    // These point into matrix, which must not change while they are in use; sorting them leaves
    // the blocks themselves in place.
    std::vector<const MatrixBlock*> layers;
    for (const MatrixBlock& b : matrix) {
        if (b.kind != "LAYER" || b.Text("NAME").empty())
            continue;
        // A layer outside the board gets an explicit None instead of being left out, since
        // LayerRole would otherwise derive a role from its name. If a board layer has the same
        // name, its role replaces this one further down.
        if (SameNameNoCase(b.Text("CONTEXT"), "BOARD"))
            layers.push_back(&b);
        else
            roles[UpperCase(b.Text("NAME"))] = OdbFileRole::None;
    }
    std::stable_sort(layers.begin(), layers.end(), [](const MatrixBlock* a, const MatrixBlock* b) {
        return a->Number("ROW") < b->Number("ROW");
    });
    const auto isCopper = [](const MatrixBlock* b) {
        const std::string type = b->Text("TYPE");
        return SameNameNoCase(type, "SIGNAL") || SameNameNoCase(type, "POWER_GROUND") ||
               SameNameNoCase(type, "MIXED");
    };
    // Positions in the sorted list, not ROW values. For silk, mask, signal, signal, mask they
    // become 2 and 3, so the mask at 1 is a top mask and the one at 4 a bottom mask; a mask
    // between two copper layers gets no role.
    int firstCopper = -1, lastCopper = -1;
    for (int i = 0; i < static_cast<int>(layers.size()); ++i)
        if (isCopper(layers[size_t(i)])) {
            if (firstCopper < 0)
                firstCopper = i;
            lastCopper = i;
        }
    for (int i = 0; i < static_cast<int>(layers.size()); ++i) {
        const MatrixBlock* b = layers[size_t(i)];
        const std::string type = b->Text("TYPE");
        // Without copper layers everything counts as top.
        const bool bottom = lastCopper >= 0 && i > lastCopper;
        const bool top = firstCopper < 0 || i < firstCopper;
        OdbFileRole role = OdbFileRole::None;
        // On a board with a single copper layer both positions coincide, and the order of the
        // tests makes it the top copper. Copper between the first and the last keeps None.
        if (isCopper(b)) {
            if (i == firstCopper)
                role = OdbFileRole::TopCopper;
            else if (i == lastCopper)
                role = OdbFileRole::BottomCopper;
        } else if (SameNameNoCase(type, "SOLDER_MASK")) {
            role = top ? OdbFileRole::TopMask : bottom ? OdbFileRole::BottomMask : OdbFileRole::None;
        } else if (SameNameNoCase(type, "SILK_SCREEN")) {
            role = top ? OdbFileRole::TopSilk : bottom ? OdbFileRole::BottomSilk : OdbFileRole::None;
        } else if (SameNameNoCase(type, "SOLDER_PASTE")) {
            role = top ? OdbFileRole::TopPaste : bottom ? OdbFileRole::BottomPaste : OdbFileRole::None;
        } else if (SameNameNoCase(type, "DRILL")) {
            role = OdbFileRole::Drill;
        } else if (SameNameNoCase(type, "ROUT")) {
            role = OdbFileRole::Outline;
        } else if (SameNameNoCase(type, "COMPONENT")) {
            // Unlike mask, silk and paste, a component layer between the copper layers still gets
            // a role: whatever is not below the last copper counts as Placement.
            role = bottom ? OdbFileRole::BottomPlacement : OdbFileRole::Placement;
        }
        roles[UpperCase(b->Text("NAME"))] = role;
    }
    return roles;
}

// The matrix has the last word: a layer it lists with None stays None, and only a layer it does
// not list is judged by its name.
OdbFileRole LayerRole(const std::map<std::string, OdbFileRole>& matrixRoles, const std::string& layer) {
    const auto it = matrixRoles.find(UpperCase(layer));
    return it != matrixRoles.end() ? it->second : OdbLayerNameRole(layer);
}

// One file to convert of a job, in the job's listing order.
struct LayerTask {
    LayerTask(std::string in, std::string out, std::string name, ConvertMode m, OdbFileRole r)
        : input(std::move(in)), output(std::move(out)), layer(std::move(name)), mode(m), role(r) {}
    std::string input, output, layer;
    ConvertMode mode = ConvertMode::Gerber;
    OdbFileRole role = OdbFileRole::None;
    bool inch = true; // the unit the file starts in: what the files before it left
    bool written = false;
    std::string error;
};

// Setting the unit first makes the result independent of what this converter handled before. The
// error is copied at once because the same converter may go on to another task.
void ConvertTask(OdbConverter& converter, LayerTask& task) {
    converter.SetUnits(task.inch);
    task.written = converter.ConvertLayer(task.input, task.output, task.layer, task.mode);
    task.error = converter.LastError();
}

// Gerber layers of this many bytes in all are worth converting side by side.
constexpr int64_t kParallelLayerBytes = 2 << 20;

// Converts the tasks as one converter would in their order: each file starts in the unit the one
// before left. Gerber layers (surface unions, nearly all the work) convert side by side on their
// own converters; drill, placement and package state stays with the one converter.
void RunLayerTasks(OdbConverter& converter, const std::string& symbolsFolder, std::vector<LayerTask>& tasks) {
    // Small jobs convert in one go on the one converter: threads and the unit scan cost more than
    // they save there.
    int64_t gerberBytes = 0;
    // A negative size counts as 0 here, so it cannot lower the sum and hide the size of the other
    // layers.
    for (const LayerTask& task : tasks)
        if (task.mode == ConvertMode::Gerber)
            gerberBytes += std::max<int64_t>(GetFileSizeByName(task.input), 0);
    if (gerberBytes < kParallelLayerBytes) {
        for (LayerTask& task : tasks) {
            // Tasks run strictly in order here, so the converter itself still holds the unit the
            // previous file left.
            task.inch = converter.inch();
            ConvertTask(converter, task);
        }
        return;
    }
    // Conversions out of order cannot hand the unit on, so it is worked out beforehand, beginning
    // with what the converter holds now. Each task records the unit before its own file is
    // scanned; a file that cannot be loaded passes the unit on unchanged.
    bool inch = converter.inch();
    for (LayerTask& task : tasks) {
        task.inch = inch;
        char* data = nullptr;
        int32_t length = 0;
        if (LoadFileToMemory(task.input, &data, &length)) {
            inch =
                OdbConverter::UnitAfter(std::string_view(data, static_cast<size_t>(length)), task.mode, inch);
            MemFree(data);
        }
    }
    // Layers convert side by side only as far as their shares of the memory budget allow.
    MemoryShare memory(MemoryBudgetBytes());
    // The shared counter gives each index to exactly one thread. A thread writes only to the tasks
    // it took, and the vector does not change size meanwhile, so the tasks need no lock.
    std::atomic<size_t> next{0};
    const auto convertGerberLayers = [&] {
        for (size_t i = next++; i < tasks.size(); i = next++) {
            if (tasks[i].mode != ConvertMode::Gerber)
                continue;
            const int64_t share = OdbLayerMemoryShare(GetFileSizeByName(tasks[i].input));
            // The share is taken before the converter exists and given back after the try block
            // has destroyed it, also when memory ran out. Running out of memory thus costs this
            // one layer, and the thread goes on with the next index.
            memory.Take(share);
            try {
                OdbConverter own;
                own.SetUserSymbolFolder(symbolsFolder);
                ConvertTask(own, tasks[i]);
            } catch (const std::bad_alloc&) {
                tasks[i].written = false;
                tasks[i].error = "out of memory";
            }
            memory.Give(share);
        }
    };
    const size_t gerberLayers = static_cast<size_t>(std::count_if(
        tasks.begin(), tasks.end(), [](const LayerTask& t) { return t.mode == ConvertMode::Gerber; }));
    // The calling thread converts too, so one is subtracted: 5 Gerber layers on 16 hardware
    // threads start 4 workers. The limit is 8 threads in all. hardware_concurrency may return 0,
    // hence the max; with no Gerber layers nothing is subtracted, which keeps the unsigned result
    // from wrapping.
    const size_t workers =
        std::min<size_t>({gerberLayers, std::max(1u, std::thread::hardware_concurrency()), 8}) -
        (gerberLayers > 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < workers; ++i) {
        try {
            threads.emplace_back(convertGerberLayers);
        } catch (const std::system_error&) {
            break; // the layers left run on this thread
        }
    }
    // The shared converter is used by this thread alone, and in task order. Only afterwards does
    // this thread help with the Gerber layers that are left.
    for (LayerTask& task : tasks)
        if (task.mode != ConvertMode::Gerber)
            ConvertTask(converter, task);
    convertGerberLayers();
    // The workers refer to the counter, the memory shares and the tasks by reference, so they have
    // to end before this function returns. The results are complete only after the joins.
    for (std::thread& t : threads)
        t.join();
}

} // namespace

// Names come back as the folders spell them, in the order of the matrix columns. With the folders
// "panel" and "pcb" and a matrix that lists only "PCB", the result is just "pcb": a partial match
// leaves the unlisted folders out.
std::vector<std::string> OdbJobSteps(const std::string& jobFolder) {
    std::string stepsFolder;
    const std::string root = JobRoot(jobFolder, &stepsFolder);
    if (root.empty())
        return {};
    const std::vector<std::string> folders = SubfolderNames(stepsFolder);
    std::vector<const MatrixBlock*> listed;
    const std::vector<MatrixBlock> matrix = ReadMatrix(root);
    for (const MatrixBlock& b : matrix)
        if (b.kind == "STEP")
            listed.push_back(&b);
    std::stable_sort(listed.begin(), listed.end(), [](const MatrixBlock* a, const MatrixBlock* b) {
        return a->Number("COL") < b->Number("COL");
    });
    std::vector<std::string> steps;
    // A listed step without a folder adds nothing, and the find keeps a step listed twice from
    // appearing twice.
    for (const MatrixBlock* b : listed)
        for (const std::string& folder : folders)
            if (SameNameNoCase(folder, b->Text("NAME")) &&
                std::find(steps.begin(), steps.end(), folder) == steps.end())
                steps.push_back(folder);
    // Without a usable matrix, or when none of its steps has a folder, the sorted folder names
    // stand in.
    return steps.empty() ? folders : steps;
}

namespace {

// Counts the lines of a file that `counts` takes, stopping once `enough` are found (0: no limit).
template <typename Counts> int CountLines(const std::string& path, Counts counts, int enough = 0) {
    // A file that cannot be opened counts as 0 lines. The limit is tested before the next read, so
    // with enough = 1 a large file is read only up to its first match.
    std::ifstream in(path, std::ios::binary);
    int n = 0;
    std::string line;
    while ((enough == 0 || n < enough) && std::getline(in, line))
        n += counts(std::string_view(line)) ? 1 : 0;
    return n;
}

// A feature record: pad, line, arc, surface, text or barcode, its letter and a blank.
bool IsFeatureLine(std::string_view line) {
    // The string serves as a set of letters. The blank after the letter is what tells a record
    // such as "P 1.0 2.0" from a word that merely begins with the same letter.
    return line.size() > 1 && std::string_view("PLASTB").find(line[0]) != std::string_view::npos &&
           (line[1] == ' ' || line[1] == '\t');
}

} // namespace

// Gathers what the operator needs to tell the steps apart, without converting anything. The steps
// come in OdbJobSteps order, and a step without a layers folder is still reported, with no layers
// counted.
std::vector<OdbStepSummary> OdbJobStepSummaries(const std::string& jobFolder) {
    std::vector<OdbStepSummary> summaries;
    std::string stepsFolder;
    const std::string root = JobRoot(jobFolder, &stepsFolder);
    if (root.empty())
        return summaries;
    const std::map<std::string, OdbFileRole> matrixRoles = MatrixRoles(ReadMatrix(root));
    for (const std::string& step : OdbJobSteps(jobFolder)) {
        OdbStepSummary summary;
        summary.name = step;
        const std::string layersFolder = FindFileNoCase(stepsFolder + "/" + step, "layers");
        for (const std::string& layer :
             layersFolder.empty() ? std::vector<std::string>{} : SubfolderNames(layersFolder)) {
            const std::string folder = layersFolder + "/" + layer;
            const std::string features = folder + "/features";
            if (!FileExists(features))
                continue;
            ++summary.layers;
            // The same tests as the conversion's: components make a placement list, tools a drill
            // file.
            if (FileExists(folder + "/components")) {
                // Parts are the lines that begin with "CMP ". The continue leaves such a layer out
                // of the drill and emptiness checks, so it is never counted as empty.
                summary.parts += CountLines(folder + "/components",
                                            [](std::string_view line) { return line.starts_with("CMP "); });
                continue;
            }
            // Holes are counted only if the layer has tools and its role is Drill; a rout layer
            // with tools goes to the emptiness test instead. A drill layer without holes adds 0
            // and is not reported as empty.
            if (FileExists(folder + "/tools") && LayerRole(matrixRoles, layer) == OdbFileRole::Drill)
                summary.drillHoles +=
                    CountLines(features, [](std::string_view line) { return line.starts_with("P "); });
            else if (CountLines(features, IsFeatureLine, 1) == 0)
                ++summary.emptyLayers;
        }
        summaries.push_back(std::move(summary));
    }
    return summaries;
}

// Six layers with one empty, 120 holes and no parts read as "pcb: 6 layers (1 empty), 120 drill
// holes, no placement data". Zero counts of holes and parts are spelled out, while zero empty
// layers go unmentioned.
std::string OdbStepSummaryText(const OdbStepSummary& step) {
    std::string text =
        step.name + ": " + std::to_string(step.layers) + (step.layers == 1 ? " layer" : " layers");
    if (step.emptyLayers > 0)
        text += " (" + std::to_string(step.emptyLayers) + " empty)";
    text += step.drillHoles == 0 ? ", no drill holes"
                                 : ", " + std::to_string(step.drillHoles) +
                                       (step.drillHoles == 1 ? " drill hole" : " drill holes");
    text += step.parts == 0
                ? ", no placement data"
                : ", " + std::to_string(step.parts) + (step.parts == 1 ? " part" : " parts") + " to place";
    return text;
}

// Plans first and converts second: the layer folders become a list of tasks, RunLayerTasks fills
// in their outcome, and the outcomes are gathered into conversion. That is cleared at the start,
// so results of an earlier call do not survive an early return.
bool ODB2Gerber(const std::string& jobFolder, const std::string& targetFolder, const std::string& step,
                OdbConversion& conversion) {
    conversion = {};
    std::string stepsFolder;
    const std::string root = JobRoot(jobFolder, &stepsFolder);
    std::string layersFolder, stepFolder;
    if (!root.empty()) {
        const std::vector<std::string> steps = OdbJobSteps(jobFolder);
        // An empty step selects the first one; otherwise the name is matched without regard to
        // case and conversion.step takes the folder's spelling. A name that matches no step ends
        // the conversion instead of falling back to the first.
        for (const std::string& s : steps)
            if (step.empty() ? s == steps.front() : SameNameNoCase(s, step))
                conversion.step = s;
        if (conversion.step.empty())
            return false;
        stepFolder = stepsFolder + "/" + conversion.step;
        layersFolder = FindFileNoCase(stepFolder, "layers");
        if (layersFolder.empty())
            return false;
    } else if (!FindFolderRecursive(jobFolder, "layers", &layersFolder, nullptr)) {
        return false;
    }
    FindData entry;
    FindHandle listing = FindFirstFileSafe(layersFolder + "/*", entry);
    if (!listing)
        return false;
    const auto started = std::chrono::steady_clock::now();
    const std::map<std::string, OdbFileRole> matrixRoles = MatrixRoles(ReadMatrix(root));
    std::string edaFolder, symbolsFolder;
    if (!stepFolder.empty())
        edaFolder = FindFileNoCase(stepFolder, "eda");
    else
        FindFolderRecursive(jobFolder, "eda", &edaFolder, nullptr);
    OdbConverter converter;
    if (FindFolderRecursive(jobFolder, "Symbols", &symbolsFolder, nullptr))
        converter.SetUserSymbolFolder(symbolsFolder);
    // The package data goes through the same converter that later handles the placement lists, and
    // before them, because that converter keeps the package state. The return value is not
    // checked, so a failure here does not stop the layers.
    if (!edaFolder.empty() && FileExists(edaFolder + "/data"))
        converter.ConvertLayer(edaFolder + "/data", {}, {}, ConvertMode::Packages);
    std::vector<LayerTask> tasks;
    do {
        // A continue in a do-while loop jumps to its condition, so the listing still moves on to
        // the next entry.
        if (!entry.isFolder)
            continue;
        const std::string layer = layersFolder + "/" + entry.name;
        const std::string features = layer + "/features";
        if (!FileExists(features))
            continue;
        const std::string ext = OdbLayerExtension(entry.name);
        const std::string base = targetFolder + "/" + entry.name;
        const OdbFileRole role = LayerRole(matrixRoles, entry.name);
        if (FileExists(layer + "/tools")) {
            // A rout layer with tools comes out as Excellon slots: no drill role for an outline.
            const OdbFileRole drill = role == OdbFileRole::Drill ? role : OdbFileRole::None;
            // One features file gives two tasks, one per plating mode: the layer "drill" becomes
            // "drill_plated" and "drill_non_plated", each followed by ext. The suffixes keep the
            // second output from overwriting the first.
            tasks.emplace_back(features, base + "_plated" + ext, entry.name, ConvertMode::DrillPlated, drill);
            tasks.emplace_back(features, base + "_non_plated" + ext, entry.name, ConvertMode::DrillNonPlated,
                               drill);
        } else if (FileExists(layer + "/components")) {
            tasks.emplace_back(layer + "/components", base + "_Pick&Place.CSV", entry.name,
                               ConvertMode::Placement, role);
        } else {
            tasks.emplace_back(features, base + ext, entry.name, ConvertMode::Gerber, role);
        }
    } while (FindNextFileSafe(listing, entry));
    FindCloseSafe(listing);
    RunLayerTasks(converter, symbolsFolder, tasks);
    // The tasks are still in listing order whichever thread finished first, so files and problems
    // come out in the same order for the same listing. A task that was neither written nor left an
    // error appears in neither list.
    for (const LayerTask& task : tasks) {
        if (task.written)
            conversion.files.push_back({task.output, task.role});
        else if (!task.error.empty())
            conversion.problems.push_back("Layer '" + task.layer + "' not converted: " + task.error);
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    const int count = static_cast<int>(conversion.files.size());
    LogPrintf("ODB2Gerber %i files %ims\r\n", count, static_cast<int>(ms));
    for (const std::string& problem : conversion.problems)
        LogPrintf("%s\r\n", problem.c_str());
    // One converted file is enough for success; the layers that failed are then reported only
    // through conversion.problems.
    return count > 0;
}

// Converts the first step for callers that need only the number of files. The count is stored on
// failure too, and filesWritten may be null.
bool ODB2Gerber(const std::string& jobFolder, const std::string& targetFolder, int* filesWritten) {
    OdbConversion conversion;
    const bool ok = ODB2Gerber(jobFolder, targetFolder, {}, conversion);
    if (filesWritten)
        *filesWritten = static_cast<int>(conversion.files.size());
    return ok;
}

} // namespace odb

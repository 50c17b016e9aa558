// Object and group records: whole projects written, read and written again, the image block read
// by an independent decoder, and damaged or oversized input.
#include "BoardModelFixture.h"

#include "base/Memory.h"
#include "board/LayerLoadWorkers.h"
#include "board/ObjectRecords.h"
#include "pnp/ComponentList.h"
#include "pnp/ComponentListLink.h"

#include <zlib.h>

#include <functional>

#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace {

// The hook lambdas capture nothing, so their counts live at namespace scope. SetUp zeroes them for
// each test.
int g_beeps = 0;
int g_messages = 0;

// Copied bytewise because a value inside a record stream need not lie on a 4-byte boundary.
int32_t ReadInt32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Calls f(tag, payload, size) for every record of a stream of bytes.
template <class F> void WalkRecords(const uint8_t* data, size_t length, F&& f) {
    size_t at = 0;
    while (at + 8 <= length) {
        const int32_t tag = ReadInt32(data + at);
        // The size includes the 8-byte header, so a 4-byte payload is stored with size 12 and f
        // gets 4. Read as unsigned, a negative size becomes huge and fails the bound below.
        const auto size = static_cast<uint32_t>(ReadInt32(data + at + 4));
        // A size of 0 would keep the loop on the same record for ever, and one past the end would
        // hand f bytes outside the buffer. The walk stops silently here, so callers check what
        // they collected.
        if (size < 8 || at + size > length)
            return;
        f(tag, data + at + 8, size - 8);
        at += size;
    }
}

// A copy of the stream with the object and document ids zeroed in every object record.
std::vector<uint8_t> WithoutIds(const uint8_t* data, size_t length) {
    std::vector<uint8_t> copy(data, data + length);
    // Held in a std::function because the lambda calls itself: object and group payloads are
    // record streams of their own. The const_cast inside is allowed since the bytes belong to
    // copy, which is not const.
    std::function<void(uint8_t*, size_t)> clear = [&](uint8_t* p, size_t n) {
        WalkRecords(p, n, [&](int32_t tag, const uint8_t* payload, uint32_t size) {
            auto* writable = const_cast<uint8_t*>(payload);
            if (tag == ObjectRecordTag::Object || tag == ObjectRecordTag::Group)
                clear(writable, size);
            else if ((tag == ObjectRecordTag::ObjectId || tag == ObjectRecordTag::DocumentId) && size == 4)
                std::memset(writable, 0, 4);
        });
    };
    clear(copy.data(), copy.size());
    return copy;
}

std::vector<uint8_t> Bytes(const TaggedRecordStream& s) {
    return std::vector<uint8_t>(s.Data(), s.Data() + s.Length());
}

// Document keys of the object records at every depth, in writing order.
void CollectKeys(const uint8_t* data, size_t length, std::vector<int32_t>& keys) {
    WalkRecords(data, length, [&](int32_t tag, const uint8_t* payload, uint32_t size) {
        if (tag == ObjectRecordTag::Group) {
            CollectKeys(payload, size, keys);
        } else if (tag == ObjectRecordTag::Object) {
            // The flag starts afresh for each object, so an object adds at most one key even if
            // the tag occurs again in its payload.
            bool first = true;
            WalkRecords(payload, size, [&](int32_t t, const uint8_t* p, uint32_t) {
                if (t == ObjectRecordTag::DocumentKey && first) {
                    keys.push_back(ReadInt32(p));
                    first = false;
                }
            });
        }
    });
}

// Gives bytes that differ from their neighbours, so a shifted or swapped row shows in a
// comparison. Byte 0 is 0, byte 1 is 37, and byte 8 is 8 x 37 + 1 = 297, stored as 41.
std::vector<uint8_t> Pattern(int32_t stride, int32_t height) {
    std::vector<uint8_t> bits(static_cast<size_t>(stride) * height);
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
    return bits;
}

class ObjectRecordsTest : public BoardModelTest {
protected:
    void SetUp() override {
        BoardModelTest::SetUp();
        g_beeps = g_messages = 0;
        SetBeepHook([] { ++g_beeps; });
        BoardMessageHook = [](const char*) { ++g_messages; };
        files_ = FilesInPlace({DataPath("pads.gbr"), DataPath("holes.drl"), DataPath("path.nc")});
    }
    void TearDown() override {
        // The hooks go before the base class tears down, the reverse of SetUp, so nothing done
        // there is counted.
        SetBeepHook(nullptr);
        BoardMessageHook = nullptr;
        BoardModelTest::TearDown();
    }

    ProjectObject* ImageObject(const std::vector<uint8_t>& bits, int32_t width, int32_t height,
                               int32_t stride) {
        auto o = std::make_unique<ProjectObject>();
        o->SetImageScaleMode(1);
        const RawImage raw{width, height, stride, bits.data(), 500.0, 500.0};
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // function has to return a pointer.
        EXPECT_TRUE(o->LoadImageFile("artwork.bmp", 64, kLayerImage, &raw));
        return AddProjectObject(std::move(o));
    }

    // Three objects on one Gerber document, an image on two, a drill and a G-code layer; a group
    // holding an object and a subgroup, and a group of one image object.
    void BuildProject() {
        auto a = std::make_unique<ProjectObject>();
        ASSERT_EQ(a->LoadFile(DataPath("pads.gbr"), 64, kLayerGerber, false), 1);
        ProjectObject* gerber = AddProjectObject(std::move(a));
        gerber->SetPosition(1500, 1250, false);
        // The copy constructor shares the Gerber document instead of loading it again; the round
        // trip test later expects three users of it. The turn below is about the point just set as
        // the position.
        ProjectObject* b = AddProjectObject(std::make_unique<ProjectObject>(gerber));
        b->SetPosition(3500, 1250, false);
        b->RotateAbout(0.25, 3500, 1250);
        ProjectObject* c = AddProjectObject(std::make_unique<ProjectObject>(gerber));
        c->SetPosition(5500, 1250, false);

        // 37 pixels need 5 bytes a row, and 21 such rows make 105 bytes. The last 3 bits of a row
        // lie outside the width but are still compared.
        const std::vector<uint8_t> bits = Pattern(5, 21);
        ProjectObject* d = ImageObject(bits, 37, 21, 5);
        d->SetPosition(2000, 4000, false);
        d->SetSide(1);
        ProjectObject* e = AddProjectObject(std::make_unique<ProjectObject>(d));
        e->SetPosition(6000, 4000, false);

        auto reader = std::make_unique<ExcellonReader>();
        reader->Init(DataPath("holes.drl"), 0);
        ASSERT_TRUE(reader->Load());
        auto fo = std::make_unique<ProjectObject>();
        ASSERT_TRUE(fo->AttachDrill(0, 0, std::move(reader), false));
        ProjectObject* f = AddProjectObject(std::move(fo));
        f->SetPosition(1000, 6000, false);

        auto program = CreateLayerGcodeProgram(DataPath("path.nc"));
        ASSERT_TRUE(program->InterpretFile());
        // The flip comes before the extents are taken, so the offsets passed to AttachGCode belong
        // to the flipped program. A minX of 2.5 gives an offset of -2500.
        program->FlipY(LiveViewState.DeskHeight);
        const GcodeExtents x = program->Extents();
        auto go = std::make_unique<ProjectObject>();
        ASSERT_TRUE(go->AttachGCode(-x.minX * 1000, -x.minY * 1000, std::move(program), true));
        ProjectObject* g = AddProjectObject(std::move(go));
        g->SetPosition(8000, 6000, false);
        g->visible = 0;

        // b sits directly in top, c and f one level down in inner, and e in other, while a, d and
        // g stay ungrouped. That makes three groups, with f at depth 2 and three objects under
        // top.
        ObjectGroup* top = NewObjectGroup(0);
        top->AddObject(b);
        ObjectGroup* inner = NewObjectGroup(0);
        inner->AddObject(c);
        inner->AddObject(f);
        top->AddGroup(inner);
        ObjectGroup* other = NewObjectGroup(0);
        other->AddObject(e);
    }

    std::vector<uint8_t> WriteAll() {
        TaggedRecordStream s(0);
        // The writer returns the number of objects written, which must match the list whether they
        // are grouped or not.
        EXPECT_EQ(WriteProjectObjectRecords(s, false), ProjectObjectList.count);
        return Bytes(s);
    }

    void ReadAll(const std::vector<uint8_t>& bytes) {
        TaggedRecordStream in(0);
        in.Attach(bytes.data(), static_cast<int32_t>(bytes.size()));
        ReadProjectObjectRecords(in, files_.get());
    }

    // Empties the list and sets it up again, so that objects found after a read can come from the
    // stream alone.
    void ClearProject() {
        DeleteAllProjectObjects();
        InitProjectObjects();
    }

    std::unique_ptr<KeyedArray> files_;
};

} // namespace

TEST_F(ObjectRecordsTest, ProjectRoundTripsAndSharedLayersLoadOnce) {
    BuildProject();
    const std::vector<uint8_t> first = WriteAll();

    // Each document has its own small key; the three Gerber objects and the two image objects
    // each share theirs.
    std::vector<int32_t> keys;
    CollectKeys(first.data(), first.size(), keys);
    // Three Gerber objects, two image objects, one drill and one G-code object, on four documents.
    ASSERT_EQ(keys.size(), 7u);
    EXPECT_EQ(std::set<int32_t>(keys.begin(), keys.end()), (std::set<int32_t>{1, 2, 3, 4}));

    // A project read: the Gerber layer is rasterised once for its three objects.
    ClearProject();
    // The counter runs on across loads, so the test compares differences instead of absolute
    // values.
    const int64_t before = LayerRasterisationCount();
    ReadAll(first);
    EXPECT_EQ(LayerRasterisationCount(), before + 1);
    ASSERT_EQ(ProjectObjectList.count, 7);
    // Counts the objects that point at each document, as an independent check of the useCount the
    // reader kept.
    std::map<LayerDocument*, int> users;
    for (ProjectObject* o : ProjectObjectList)
        ++users[o->document.get()];
    EXPECT_EQ(users.size(), 4u);
    for (ProjectObject* o : ProjectObjectList) {
        EXPECT_EQ(o->document->useCount, users[o->document.get()]);
        if (o->kind == kLayerGerber) {
            EXPECT_EQ(o->document->useCount, 3);
        } else if (o->kind == kLayerImage) {
            EXPECT_EQ(o->document->useCount, 2);
        }
    }
    EXPECT_EQ(CountObjectGroups(), 3);
    ProjectObject* deep = nullptr;
    for (ProjectObject* o : ProjectObjectList) {
        if (o->kind == kLayerDrill)
            deep = o;
    }
    ASSERT_NE(deep, nullptr);
    // The drill object is the one placed in the inner group, so it shows whether nesting survived
    // the read.
    EXPECT_EQ(deep->groupDepth, 2);
    ObjectGroup* top = FindTopGroupOfObject(deep);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->CountObjects(), 3);
    // Everything but the run's object and document ids comes back as written.
    const std::vector<uint8_t> again = WriteAll();
    EXPECT_EQ(WithoutIds(again.data(), again.size()), WithoutIds(first.data(), first.size()));

    // An undo snapshot restores the ids too: byte-equal streams.
    ClearProject();
    // The flag is global and changes how ids are treated by a read, so it is on for this one call
    // and cleared straight after.
    UndoRestoreActive = 1;
    ReadAll(first);
    UndoRestoreActive = 0;
    EXPECT_EQ(WriteAll(), first);
}

TEST_F(ObjectRecordsTest, UndoSnapshotSharesTheDocumentsThatExist) {
    BuildProject();
    const std::vector<uint8_t> snapshot = WriteAll();
    std::set<LayerDocument*> documents;
    std::set<int32_t> ids;
    for (ProjectObject* o : ProjectObjectList) {
        documents.insert(o->document.get());
        ids.insert(o->id);
    }
    const int64_t before = LayerRasterisationCount();
    UndoRestoreActive = 1;
    ReadAll(snapshot);
    UndoRestoreActive = 0;
    EXPECT_EQ(LayerRasterisationCount(), before);
    // The project was not cleared, so the seven objects read from the snapshot stand after the
    // seven originals, at indexes 7 to 13. They point at documents that were already there, which
    // is why nothing was rasterised.
    ASSERT_EQ(ProjectObjectList.count, 14);
    for (int32_t i = 7; i < 14; ++i) {
        ProjectObject* o = ProjectObjectList.At(i);
        EXPECT_TRUE(documents.count(o->document.get())) << i;
        // The restored objects carry the ids of the originals, so ids are not unique in the list
        // at this point.
        EXPECT_TRUE(ids.count(o->id)) << i;
    }
}

TEST_F(ObjectRecordsTest, ImageBlockDecodesWithAnIndependentReader) {
    const std::vector<uint8_t> bits = Pattern(5, 21);
    ImageObject(bits, 37, 21, 5);
    const std::vector<uint8_t> stream = WriteAll();

    std::map<int32_t, int32_t> ints;
    std::vector<uint8_t> blob;
    int objects = 0;
    WalkRecords(stream.data(), stream.size(), [&](int32_t tag, const uint8_t* payload, uint32_t size) {
        ASSERT_EQ(tag, ObjectRecordTag::Object);
        ++objects;
        WalkRecords(payload, size, [&](int32_t t, const uint8_t* p, uint32_t n) {
            // Integer tags have 1 in their top four bits, as in 0x10000077. Keeping the first
            // value matters for RecordType, which can occur again before the image fields with
            // another value.
            if ((t >> 28) == 1 && n == 4 && !ints.count(t))
                ints[t] = ReadInt32(p);
            if (t == ObjectRecordTag::ImageBits)
                blob.assign(p, p + n);
        });
    });
    ASSERT_EQ(objects, 1);
    EXPECT_EQ(ints[ObjectRecordTag::RecordType], 1);
    EXPECT_EQ(ints[ObjectRecordTag::Kind], kLayerImage);
    EXPECT_EQ(ints[ObjectRecordTag::ImageHeight], 21);
    EXPECT_EQ(ints[ObjectRecordTag::ImageWidth], 37);
    EXPECT_EQ(ints[ObjectRecordTag::ImageStride], 5);
    EXPECT_EQ(ints[ObjectRecordTag::ImageSize], 105);

    // Head {original length, packed length, additive checksum, 0}, then raw DEFLATE data (with
    // a CRC and length trailer that inflate leaves alone).
    ASSERT_GE(blob.size(), 16u);
    const int32_t original = ReadInt32(blob.data());
    const int32_t packed = ReadInt32(blob.data() + 4);
    uint32_t checksum = 0;
    // The sum runs over the packed bytes after the 16-byte head and wraps at 32 bits. A byte of 1
    // adds 0x0101 ^ 0xFF00 = 0xFE01, and a byte of 0 still adds 0xFF00, so added or lost zero
    // bytes change the sum too.
    for (size_t i = 16; i < blob.size(); ++i)
        checksum += (static_cast<uint32_t>(blob[i]) * 257u) ^ 0xFF00u; // the format's additive sum
    EXPECT_EQ(original, 105);
    // The packed length counts all that follows the head, trailer included.
    EXPECT_EQ(static_cast<size_t>(packed), blob.size() - 16);
    EXPECT_EQ(static_cast<uint32_t>(ReadInt32(blob.data() + 8)), checksum);
    EXPECT_EQ(ReadInt32(blob.data() + 12), 0);
    // The 64 spare bytes let output that is too long show up as a wrong size in the comparison
    // instead of being cut at 105.
    std::vector<uint8_t> out(static_cast<size_t>(original) + 64);
    z_stream z{};
    // Negative window bits tell zlib to expect raw DEFLATE data without a zlib header; 15 is the
    // largest window.
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = blob.data() + 16;
    z.avail_in = static_cast<uInt>(packed);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    const size_t produced = out.size() - z.avail_out;
    inflateEnd(&z);
    EXPECT_TRUE(status == Z_STREAM_END || status == Z_OK);
    out.resize(produced);
    EXPECT_EQ(out, bits);

    // The record needs no embedded file to come back.
    ClearProject();
    TaggedRecordStream in(0);
    in.Attach(stream.data(), static_cast<int32_t>(stream.size()));
    ReadProjectObjectRecords(in, nullptr);
    ASSERT_EQ(ProjectObjectList.count, 1);
    const PlotContext& plot = *ProjectObjectList.At(0)->document->secondaryPlot;
    EXPECT_EQ(std::memcmp(plot.rasterBits, bits.data(), bits.size()), 0);
}

TEST_F(ObjectRecordsTest, ImageSizesMustFitTheirRaster) {
    const std::vector<uint8_t> bits = Pattern(8, 10);
    struct Case {
        int32_t height, width, stride;
        bool loads;
    };
    // The raster is 8 x 10 = 80 bytes. A width of 65 needs 9 bytes a row, and 11 rows need 88.
    // 0x40000000 rows of 8 bytes are 2^33, which is 0 in 32 bits, so the size test has to use a
    // wider product to refuse that case.
    const Case cases[] = {
        {10, 64, 8, true},         // exactly the raster
        {10, 65, 8, false},        // stride below ceil(width / 8)
        {11, 64, 8, false},        // more rows than the raster holds
        {0, 64, 8, false},         // no rows
        {10, -8, 8, false},        // negative width
        {0x40000000, 8, 8, false}, // rows x stride beyond any raster
        {10, 64, -8, false},       // negative stride
    };
    for (const Case& c : cases) {
        TaggedRecordStream r(0);
        r.PutInt(ObjectRecordTag::RecordType, 1);
        r.PutString(ObjectRecordTag::FileName, "scan.bmp");
        r.PutInt(ObjectRecordTag::Kind, kLayerImage);
        r.PutInt(ObjectRecordTag::RecordType, 4);
        r.PutInt(ObjectRecordTag::ImageHeight, c.height);
        r.PutInt(ObjectRecordTag::ImageWidth, c.width);
        r.PutInt(ObjectRecordTag::ImageStride, c.stride);
        r.PutPackedBlob(ObjectRecordTag::ImageBits, bits.data(), static_cast<int32_t>(bits.size()));
        int32_t progress = 0;
        // Reset for each case, so that a refusal is seen to give exactly one message and a good
        // load none.
        g_messages = 0;
        ProjectObject* o = CreateProjectObjectFromRecord(r, nullptr, progress);
        EXPECT_EQ(o != nullptr, c.loads) << c.height << " x " << c.width << " / " << c.stride;
        EXPECT_EQ(g_messages, c.loads ? 0 : 1);
    }
    // The first case is the one that loads, so the refused records must have left nothing in the
    // list.
    EXPECT_EQ(ProjectObjectList.count, 1);
}

TEST_F(ObjectRecordsTest, GroupsCountOnlyTheMembersTheyWrite) {
    const std::vector<uint8_t> bits = Pattern(1, 4);
    ProjectObject* a = ImageObject(bits, 8, 4, 1);
    ProjectObject* b = ImageObject(bits, 8, 4, 1);
    // A group whose sole member is an empty group has nothing to write: the save returns 0 and
    // leaves the stream empty.
    ObjectGroup* onlyEmpty = NewObjectGroup(0);
    onlyEmpty->AddGroup(NewObjectGroup(0));
    ObjectGroup* g = NewObjectGroup(0);
    g->AddObject(a);
    g->AddGroup(NewObjectGroup(0));
    // This group is not saved, so b must be missing after the read and one object remains.
    ObjectGroup* pair = NewObjectGroup(0);
    pair->AddObject(b);

    TaggedRecordStream s(0);
    EXPECT_EQ(onlyEmpty->SaveToRecord(s, false), 0);
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(g->SaveToRecord(s, false), 1);
    // Starts at -1 so that a missing count record cannot pass for a count of zero. The two nested
    // walks reach the group's own fields but go no deeper.
    int32_t count = -1;
    WalkRecords(s.Data(), static_cast<size_t>(s.Length()), [&](int32_t, const uint8_t* p, uint32_t n) {
        WalkRecords(p, n, [&](int32_t t, const uint8_t* q, uint32_t) {
            if (t == ObjectRecordTag::MemberCount)
                count = ReadInt32(q);
        });
    });
    EXPECT_EQ(count, 1);
    ClearProject();
    TaggedRecordStream in(0);
    in.Attach(s.Data(), s.Length());
    ReadProjectObjectRecords(in, nullptr);
    // A count of 2, with the empty subgroup included, would leave the reader looking for a second
    // member; the silence shows that the count matches the records.
    EXPECT_EQ(g_beeps, 0);
    EXPECT_EQ(ProjectObjectList.count, 1);
}

TEST_F(ObjectRecordsTest, SelectedOnlyWritesTheSelectedMembers) {
    const std::vector<uint8_t> bits = Pattern(1, 4);
    ProjectObject* a = ImageObject(bits, 8, 4, 1);
    ProjectObject* b = ImageObject(bits, 8, 4, 1);
    ObjectGroup* g = NewObjectGroup(0);
    g->AddObject(a);
    g->AddObject(b);
    b->selected = 1;
    TaggedRecordStream s(0);
    ++ProjectGeneration;
    EXPECT_EQ(g->SaveToRecord(s, true), 1);
    std::vector<int32_t> keys;
    CollectKeys(s.Data(), static_cast<size_t>(s.Length()), keys);
    // Both members have their own document, so a single key means a was left out.
    EXPECT_EQ(keys.size(), 1u);
}

TEST_F(ObjectRecordsTest, ObjectsBeyondTheListLimitAreRefusedWithAMessage) {
    const std::vector<uint8_t> bits = Pattern(1, 4);
    ProjectObject* a = ImageObject(bits, 8, 4, 1);
    ProjectObject* b = ImageObject(bits, 8, 4, 1);
    const std::vector<uint8_t> two = WriteAll();
    // Fills the list to one short of the limit. The stream was written before this and holds two
    // objects: the first takes the last place and the second is refused.
    while (ProjectObjectList.count < ProjectObjectTable::kMaxObjects - 1)
        AddProjectObject(std::make_unique<ProjectObject>(a));
    (void)b;
    g_messages = 0;
    ReadAll(two);
    EXPECT_EQ(ProjectObjectList.count, ProjectObjectTable::kMaxObjects);
    EXPECT_EQ(g_messages, 1);
}

TEST_F(ObjectRecordsTest, WrongRecordTypesAreRefused) {
    // Objects carry record type 1 and groups type 2. Each reader is given the other's number and
    // must return null without leaving a group behind.
    TaggedRecordStream r(0);
    r.PutInt(ObjectRecordTag::RecordType, 2);
    int32_t progress = 0;
    EXPECT_EQ(CreateProjectObjectFromRecord(r, nullptr, progress), nullptr);
    TaggedRecordStream g(0);
    g.PutInt(ObjectRecordTag::RecordType, 1);
    EXPECT_EQ(CreateObjectGroupFromRecord(g, nullptr, progress), nullptr);
    EXPECT_EQ(CountObjectGroups(), 0);
    // A member record of another kind ends the group with a beep.
    TaggedRecordStream bad(0);
    bad.PutInt(ObjectRecordTag::RecordType, 2);
    bad.PutInt(ObjectRecordTag::MemberCount, 2);
    bad.PutInt(0x10000077, 5);
    // The group itself is still created, although neither of the two announced members follows.
    EXPECT_NE(CreateObjectGroupFromRecord(bad, nullptr, progress), nullptr);
    EXPECT_EQ(g_beeps, 1);
}

TEST_F(ObjectRecordsTest, ComponentListLayerWritesItsListRecord) {
    // The link is a global that the next call replaces; the copy is put back at the end so that
    // other tests find it as it was.
    const ComponentListLink saved = ComponentLists;
    InstallComponentListLink();
    auto list = std::make_unique<ComponentListReader>("/boards/placement.csv", 0, 2);
    ComponentRecord part{};
    std::strcpy(part.designator, "R1");
    part.layer = 'T';
    list->AddRecord(part);
    list->columnsRead = kColumnDesignator | kColumnAngle;
    list->SetListId(77, true);
    auto o = std::make_unique<ProjectObject>();
    // The list is moved into the object, so its records, columns and id have to be set before this
    // call.
    ASSERT_TRUE(o->AttachPnpList(0, 0, std::move(list), false));
    EXPECT_EQ(o->fileName, "/boards/placement.csv");
    o->SetPnpOptions(5, false);
    ProjectObject* listed = AddProjectObject(std::move(o));
    EXPECT_EQ(listed->kind, kLayerComponents);

    const std::vector<uint8_t> stream = WriteAll();
    std::map<int32_t, int32_t> ints;
    int32_t nestedMarker = 0;
    WalkRecords(stream.data(), stream.size(), [&](int32_t, const uint8_t* payload, uint32_t size) {
        WalkRecords(payload, size, [&](int32_t t, const uint8_t* p, uint32_t n) {
            if ((t >> 28) == 1 && n == 4)
                ints[t] = ReadInt32(p);
            // The payload of the component list is a record stream too, so its marker lies one
            // level deeper than the other values.
            if (t == ObjectRecordTag::ComponentList)
                WalkRecords(p, n, [&](int32_t tt, const uint8_t* q, uint32_t) {
                    if (tt == kTagComponentMarker)
                        nestedMarker = ReadInt32(q);
                });
        });
    });
    EXPECT_EQ(ints[ObjectRecordTag::PnpOptions], 5);
    EXPECT_EQ(ints[ObjectRecordTag::PnpListId], 77);
    EXPECT_EQ(nestedMarker, kComponentListMarker);
    ComponentLists = saved;
}

TEST_F(ObjectRecordsTest, ReaderOwnDocumentMapWithLargerRecordsSharesDocuments) {
    const std::vector<uint8_t> bits = Pattern(1, 4);
    ProjectObject* a = ImageObject(bits, 8, 4, 1);
    AddProjectObject(std::make_unique<ProjectObject>(a));
    const std::vector<uint8_t> stream = WriteAll();
    ClearProject();

    // The project reader's own walk, with its 16-byte document map.
    KeyedArray map(16, 1, 200);
    // The pointer refers to a local map, so it is cleared after the loop, before the map goes out
    // of scope.
    LoadedDocumentMap = &map;
    ++ProjectGeneration;
    TaggedRecordStream in(0);
    in.Attach(stream.data(), static_cast<int32_t>(stream.size()));
    int32_t progress = 0;
    while (in.PeekTag() == ObjectRecordTag::Object) {
        void* bytes = nullptr;
        int32_t length = 0;
        ASSERT_TRUE(in.GetBlob(ObjectRecordTag::Object, &bytes, &length));
        // Moves past the record just fetched. Without it PeekTag would see the same object again
        // and the loop would not end.
        in.SkipFound();
        TaggedRecordStream record(0);
        record.Attach(bytes, length);
        // The blob is the caller's to free. It goes before the record is parsed, so this relies on
        // Attach having taken its own copy.
        MemFreeAndNull(&bytes);
        EXPECT_NE(CreateProjectObjectFromRecord(record, nullptr, progress), nullptr);
    }
    LoadedDocumentMap = nullptr;
    ASSERT_EQ(ProjectObjectList.count, 2);
    EXPECT_EQ(ProjectObjectList.At(0)->document, ProjectObjectList.At(1)->document);
    // Two objects were read but progress moved by one, in step with the single document they
    // share.
    EXPECT_EQ(progress, 1);
}

#!/usr/bin/env python3
"""Writes the archives of the extraction tests into the folder given: good ones (compared with
unzip and GNU tar) and hostile ones (names leaving the target, links, special files, a bomb)."""
import io
import os
import sys
import tarfile
import time
import zipfile

out = sys.argv[1]
STAMP = 1577960430  # 2020-01-02 10:20:30 UTC


def zinfo(name, mode=0o644, folder=False):
    info = zipfile.ZipInfo(name, date_time=time.localtime(STAMP)[:6])
    info.create_system = 3
    info.external_attr = ((0o040000 if folder else 0o100000) | mode) << 16
    if folder:
        info.external_attr |= 0x10
    return info


with zipfile.ZipFile(os.path.join(out, "good.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(zinfo("job/", 0o755, folder=True), b"")
    z.writestr(zinfo("job/steps/pcb/layers/top/features"), b"$0 r10\nP 0 0 0 P 0 0\n")
    z.writestr(zinfo("job/readonly.txt", 0o444), b"read only\n")
    z.writestr(zinfo("nofolderentry/deep/file.txt", 0o640), b"x" * 70000)


def tadd(t, name, data=b"", mode=0o644, kind=tarfile.REGTYPE, link=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode
    info.mtime = STAMP
    info.linkname = link
    if kind == tarfile.REGTYPE:
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
    else:
        t.addfile(info)


def good_tar(path, mode, fmt):
    with tarfile.open(path, mode, format=fmt) as t:
        tadd(t, "job/steps/pcb/layers/top/features", b"$0 r10\nP 0 0 0 P 0 0\n")
        tadd(t, "job/readonly.txt", b"read only\n", 0o444)
        tadd(t, "job/" + "long_name_" * 15 + "/file.txt", b"long\n")
        tadd(t, "job/steps", mode=0o755, kind=tarfile.DIRTYPE)
        tadd(t, "job", mode=0o750, kind=tarfile.DIRTYPE)
        tadd(t, "empty.txt", b"")


good_tar(os.path.join(out, "good.tgz"), "w:gz", tarfile.GNU_FORMAT)
good_tar(os.path.join(out, "pax.tgz"), "w:gz", tarfile.PAX_FORMAT)
good_tar(os.path.join(out, "plain.tar"), "w", tarfile.USTAR_FORMAT)

data = open(os.path.join(out, "good.tgz"), "rb").read()
open(os.path.join(out, "truncated.tgz"), "wb").write(data[: len(data) // 2])

for index, name in enumerate(["../evil.txt", "/tmp/odb-evil-abs.txt", "a/../../evil.txt", "..\\evil.txt",
                               "C:evil.txt"]):
    safe = str(index)
    with zipfile.ZipFile(os.path.join(out, "slip%s.zip" % safe), "w") as z:
        z.writestr(zinfo("ok.txt"), b"ok\n")
        z.writestr(zinfo(name), b"evil\n")
    with tarfile.open(os.path.join(out, "slip%s.tgz" % safe), "w:gz", format=tarfile.GNU_FORMAT) as t:
        tadd(t, "ok.txt", b"ok\n")
        tadd(t, name, b"evil\n")

with tarfile.open(os.path.join(out, "links.tgz"), "w:gz") as t:
    tadd(t, "ok.txt", b"ok\n")
    tadd(t, "link", kind=tarfile.SYMTYPE, link="/tmp")
    tadd(t, "link/evil.txt", b"evil\n")
with tarfile.open(os.path.join(out, "hardlink.tgz"), "w:gz") as t:
    tadd(t, "hard", kind=tarfile.LNKTYPE, link="/etc/passwd")
with tarfile.open(os.path.join(out, "fifo.tgz"), "w:gz") as t:
    tadd(t, "fifo", kind=tarfile.FIFOTYPE)
with tarfile.open(os.path.join(out, "device.tgz"), "w:gz") as t:
    tadd(t, "dev", kind=tarfile.CHRTYPE)

# Two megabytes of zeros, a few kilobytes packed: over a one-megabyte budget.
with tarfile.open(os.path.join(out, "bomb.tgz"), "w:gz") as t:
    tadd(t, "zeros.bin", bytes(2 * 1024 * 1024))
with zipfile.ZipFile(os.path.join(out, "bomb.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(zinfo("zeros.bin"), bytes(2 * 1024 * 1024))

#!/usr/bin/env python3
"""Writes the SBOM of a release folder as SPDX 2.3 JSON, from what the build
knows: every delivered file with its SHA-256, the Debian source packages whose
static libraries the program links in (each .deb's Built-Using field), and the
Debian packages each container image took files from (its
var/lib/dpkg/status.d), and which of the program's Debian packages each other
artefact was made from: the one of its own architecture, as its status.d, its
control fields, its files or (the RPM) its name says. Deterministic: the
namespace comes from the version and the commit, the time from
SOURCE_DATE_EPOCH, the order from the file names.

usage: build-sbom.py RELEASE_DIR VERSION REVISION EPOCH LICENCE DEBIAN_COPYRIGHT \
           DEBIAN_ARCH=RPM_ARCH...
The DEBIAN_ARCH=RPM_ARCH pairs are the release's architectures
(rpm_arch_names of scripts/release-common.sh).
"""

import datetime
import hashlib
import io
import json
import pathlib
import re
import subprocess
import sys
import tarfile
import urllib.parse

NAME = "metering-heartbeat"
SUPPLIER = "Organization: metering-heartbeat developers"
STATUS_D = "var/lib/dpkg/status.d/"
ARTEFACT_SUFFIXES = (".deb", ".rpm", ".tar.gz", ".tar")


def spdx_id(*parts):
    return "SPDXRef-" + "-".join(re.sub(r"[^A-Za-z0-9.]+", "-", part) for part in parts)


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def control_paragraph(text):
    """The fields of one control paragraph, continuation lines joined."""
    fields, key = {}, None
    for line in text.splitlines():
        if line[:1] in (" ", "\t") and key:
            fields[key] += "\n" + line
        elif ":" in line:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    return fields


def deb_fields(path):
    return control_paragraph(subprocess.run(
        ["dpkg-deb", "-f", str(path)], check=True, capture_output=True, text=True).stdout)


def built_using(field):
    """(source package, version) of each "name (= version)" of Built-Using."""
    return re.findall(r"([a-z0-9][a-z0-9+.-]*) \(= ([^)]+)\)", field or "")


def regular_files(tar):
    """The SHA-256 of each regular file of a tar archive, by its path."""
    return {member.name.removeprefix("./"): hashlib.sha256(tar.extractfile(member).read()).hexdigest()
            for member in tar.getmembers() if member.isfile()}


def deb_files(path):
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(path)],
                          check=True, capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        return regular_files(tar)


def tarball_files(path):
    """The files of a tar.gz by their path below its one top-level folder."""
    with tarfile.open(path) as tar:
        return {name.split("/", 1)[1]: digest
                for name, digest in regular_files(tar).items() if "/" in name}


def status_entries(layers):
    """The dpkg status entries of status.d in an image's layers (tar streams)."""
    entries = {}
    for layer in layers:
        with tarfile.open(fileobj=io.BytesIO(layer), mode="r:*") as tar:
            for member in tar.getmembers():
                name = member.name.removeprefix("./")
                if member.isfile() and name.startswith(STATUS_D):
                    entries[name[len(STATUS_D):]] = control_paragraph(
                        tar.extractfile(member).read().decode())
                elif member.isfile() and name == "usr/lib/os-release":
                    entries["os-release"] = {
                        key: value.strip('"') for key, value in
                        (line.split("=", 1) for line in
                         tar.extractfile(member).read().decode().splitlines() if "=" in line)}
    return entries


def docker_archive_images(path):
    with tarfile.open(path) as archive:
        manifest = json.load(archive.extractfile("manifest.json"))
        return [status_entries(archive.extractfile(layer).read() for layer in image["Layers"])
                for image in manifest]


def oci_archive_images(path):
    with tarfile.open(path) as archive:
        def blob(digest):
            return archive.extractfile("blobs/sha256/" + digest.split(":", 1)[1]).read()

        images = []
        for top in json.load(archive.extractfile("index.json"))["manifests"]:
            for entry in json.loads(blob(top["digest"]))["manifests"]:
                manifest = json.loads(blob(entry["digest"]))
                images.append(status_entries(blob(layer["digest"]) for layer in manifest["layers"]))
        return images, sha256_of_index(archive)


def sha256_of_index(archive):
    return json.load(archive.extractfile("index.json"))["manifests"][0]["digest"]


def licence_text(copyright_file, name):
    """The text of the stand-alone License paragraph NAME of debian/copyright."""
    for paragraph in pathlib.Path(copyright_file).read_text().split("\n\n"):
        fields = control_paragraph(paragraph)
        if "Files" not in fields and fields.get("License", "").split("\n")[0] == name:
            lines = fields["License"].split("\n")[1:]
            return "\n".join("" if line.strip() == "." else line[1:] for line in lines)
    return name


def purl(kind, namespace, name, version, **qualifiers):
    path = "/".join(part for part in (namespace, name) if part)
    query = "&".join(f"{key}={urllib.parse.quote(value, safe='')}"
                     for key, value in sorted(qualifiers.items()) if value)
    return f"pkg:{kind}/{path}@{urllib.parse.quote(version, safe=':')}" + (f"?{query}" if query else "")


def package(spdx, name, version, purpose, purl_text=None, file=None, licence="NOASSERTION",
            supplier="NOASSERTION", comment=None):
    entry = {
        "SPDXID": spdx,
        "name": name,
        "versionInfo": version,
        "supplier": supplier,
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": licence,
        "copyrightText": "NOASSERTION",
        "primaryPackagePurpose": purpose,
    }
    if file is not None:
        entry["packageFileName"] = file.name
        entry["checksums"] = [{"algorithm": "SHA256", "checksumValue": sha256(file)}]
    if purl_text:
        entry["externalRefs"] = [{"referenceCategory": "PACKAGE-MANAGER",
                                  "referenceType": "purl", "referenceLocator": purl_text}]
    if comment:
        entry["comment"] = comment
    return entry


def main():
    release, version, revision, epoch, licence, copyright_file = sys.argv[1:7]
    release = pathlib.Path(release)
    debian_arch_of_rpm = {rpm: debian for debian, rpm in
                          (pair.split("=", 1) for pair in sys.argv[7:])}
    # The artefacts; the repositories' indexes, the key and the checksums
    # only describe them.
    files = sorted(path for path in release.iterdir()
                   if path.is_file() and path.name.endswith(ARTEFACT_SUFFIXES))
    packages, relationships, known = [], [], set()

    def add(entry):
        if entry["SPDXID"] not in known:
            known.add(entry["SPDXID"])
            packages.append(entry)
        return entry["SPDXID"]

    def relate(a, kind, b, comment=None):
        relationship = {"spdxElementId": a, "relationshipType": kind, "relatedSpdxElement": b}
        if comment:
            relationship["comment"] = comment
        relationships.append(relationship)

    # The program's Debian packages first: the images and the other files
    # refer to them.
    debs, deb_versions, deb_contents = {}, {}, {}
    for path in files:
        if path.name.startswith(NAME + "_") and path.suffix == ".deb":
            fields = deb_fields(path)
            arch = fields["Architecture"]
            deb_versions[arch], deb_contents[arch] = fields["Version"], deb_files(path)
            debs[arch] = add(package(spdx_id("File", path.name), NAME, fields["Version"], "INSTALL",
                                     purl("deb", None, NAME, fields["Version"], arch=arch), path,
                                     licence, SUPPLIER))
            for source, source_version in built_using(fields.get("Built-Using")):
                linked = add(package(spdx_id("DebianSource", source, source_version), source,
                                     source_version, "SOURCE",
                                     purl("deb", "debian", source, source_version, arch="source"),
                                     supplier="Organization: Debian",
                                     comment="A Debian source package whose static libraries "
                                             "the program links in (Built-Using)."))
                relate(debs[arch], "STATIC_LINK", linked)

    # An artefact that names a package the release does not hold is a broken
    # release, not one to describe without it.
    def program_deb(artefact, arch, deb_version=None):
        if arch not in debs or deb_version not in (None, deb_versions[arch]):
            sys.exit(f"build-sbom.py: {artefact} is made from the {arch} package {NAME}"
                     f"{' ' + deb_version if deb_version else ''}, which is not in {release}")
        return debs[arch]

    # The tar.gz carries the files of the package it unpacks, and only the
    # program tells the architectures' packages apart.
    def tarball_arch(path):
        carried = tarball_files(path)
        arches = [arch for arch, files in sorted(deb_contents.items())
                  if files.keys() & carried.keys()
                  and all(carried[name] == files[name] for name in files.keys() & carried.keys())]
        if len(arches) != 1:
            sys.exit(f"build-sbom.py: {path.name} carries the files of {len(arches)} of the "
                     f"program's Debian packages, not one")
        return arches[0]

    def describe_image(image_id, file_name, images):
        for entries in images:
            os_release = entries.pop("os-release", {})
            distro = f"{os_release.get('ID', '')}-{os_release.get('VERSION_ID', '')}".strip("-")
            for name, fields in sorted(entries.items()):
                arch = fields["Architecture"]
                if fields["Package"] == NAME:
                    relate(image_id, "CONTAINS", program_deb(file_name, arch, fields["Version"]))
                    continue
                source = fields.get("Source", fields["Package"]).split(" ")[0]
                contained = add(package(
                    spdx_id("Debian", fields["Package"], fields["Version"], arch), fields["Package"],
                    fields["Version"], "LIBRARY" if name.startswith("lib") else "OPERATING-SYSTEM",
                    purl("deb", "debian", fields["Package"], fields["Version"], arch=arch, distro=distro),
                    supplier="Organization: Debian",
                    comment=f"Files of the Debian {distro} package, built from the source "
                            f"package {source}."))
                relate(image_id, "CONTAINS", contained)

    for path in files:
        spdx = spdx_id("File", path.name)
        if path.name.endswith(".docker.tar"):
            add(package(spdx, NAME, version, "CONTAINER", None, path, licence, SUPPLIER,
                        "One architecture's image, a docker-archive."))
            describe_image(spdx, path.name, docker_archive_images(path))
        elif path.name.endswith(".oci.tar"):
            images, index = oci_archive_images(path)
            add(package(spdx, NAME, version, "CONTAINER", purl("oci", None, NAME, index), path,
                        licence, SUPPLIER, "Every architecture's image, an oci-archive."))
            describe_image(spdx, path.name, images)
        elif path.name.startswith(NAME + "-dbgsym_"):
            fields = deb_fields(path)
            add(package(spdx, fields["Package"], fields["Version"], "OTHER",
                        purl("deb", None, fields["Package"], fields["Version"], arch=fields["Architecture"]),
                        path, licence, SUPPLIER))
            relate(spdx, "OTHER", program_deb(path.name, fields["Architecture"], fields["Version"]),
                   "The debug symbols of the program.")
        elif path.suffix == ".rpm":
            rpm_arch = path.name.rsplit(".", 2)[-2]
            add(package(spdx, NAME, path.name[len(NAME) + 1:-len(f".{rpm_arch}.rpm")], "INSTALL",
                        None, path, licence, SUPPLIER))
            if rpm_arch not in debian_arch_of_rpm:
                sys.exit(f"build-sbom.py: {path.name}: {rpm_arch} is not the RPM name of any "
                         f"architecture of the release")
            relate(spdx, "GENERATED_FROM", program_deb(path.name, debian_arch_of_rpm[rpm_arch]))
        elif path.name.endswith(".tar.gz"):
            add(package(spdx, NAME, version, "ARCHIVE", None, path, licence, SUPPLIER))
            relate(spdx, "GENERATED_FROM", debs[tarball_arch(path)])

    described = [spdx_id("File", path.name) for path in files]
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"{NAME}-{version}",
        "documentNamespace": f"https://spdx.org/spdxdocs/{NAME}-{version}-{revision}",
        "creationInfo": {
            "created": datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc)
            .strftime("%Y-%m-%dT%H:%M:%SZ"),
            "creators": [f"Tool: {NAME}-build-sbom-{version}", SUPPLIER],
        },
        "documentDescribes": described,
        "packages": packages,
        "relationships": [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                           "relatedSpdxElement": element} for element in described] + relationships,
    }
    if licence.startswith("LicenseRef-"):
        document["hasExtractedLicensingInfos"] = [{
            "licenseId": licence,
            "name": licence[len("LicenseRef-"):],
            "extractedText": licence_text(copyright_file, licence[len("LicenseRef-"):]),
        }]
    out = release / f"{NAME}-{version}.spdx.json"
    out.write_text(json.dumps(document, indent=2, ensure_ascii=True) + "\n")
    print(out)


if __name__ == "__main__":
    main()

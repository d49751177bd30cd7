/*
 * Runs a Python script with ezdxf against a DXF file and parses what it prints into plain C++
 * structs that tests can check. Each reader writes its script into a temporary directory and runs
 * /usr/bin/python3 on it with the file path as its argument, merging stderr into stdout. It then
 * splits the captured text into lines that each start with a tag. Read uses kScript and gathers
 * the header, layer, audit and entity lines. ReadLayerNames prints names hex-encoded, so names
 * holding spaces, non-ASCII characters or nothing at all come back byte for byte.
 */
#pragma once
// Reads a DXF file back with ezdxf (the system's python3, where the
// package is installed): audits it and lists the model-space entities one per
// line, so tests compare values written with values read by another program.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/ExternalTool.h"
#include "support/TestSupport.h"

namespace dxfcheck {

// Every output line is a tag followed by words separated by spaces. Messages get their spaces
// replaced by underscores and image file names by %20 so each stays one word. Coordinates go
// through repr so the full double precision survives. The V lines follow their LWPOLYLINE line. An
// ARC line follows a vertex with a nonzero bulge only when a next vertex exists, so the last
// vertex's bulge never produces an arc.
inline const char *kScript = R"PY(
import sys, ezdxf
from ezdxf.math import bulge_to_arc
doc = ezdxf.readfile(sys.argv[1])
aud = doc.audit()
print("ERRORS", len(aud.errors))
for e in aud.errors:
    print("ERRTEXT", e.message.replace(" ", "_"))
print("SEED", doc.header.get("$HANDSEED", "none"))
print("CLAYER", doc.header.get("$CLAYER", "0"))
for l in doc.layers:
    if l.dxf.name != "Defpoints":  # the reader adds it on load
        print("LAYER", l.dxf.name, l.is_locked())
print("FIXES", len(aud.fixes))
for e in aud.fixes:
    print("FIXTEXT", e.message.replace(" ", "_"))
for e in doc.modelspace():
    t = e.dxftype()
    if t == "POINT":
        p = e.dxf.location
        print("POINT", e.dxf.handle, e.dxf.layer, repr(p.x), repr(p.y), e.dxf.get("color", 256))
    elif t == "LWPOLYLINE":
        print("LWPOLYLINE", e.dxf.handle, e.dxf.layer, len(e), repr(e.dxf.const_width))
        pts = list(e.get_points("xyseb"))
        for i, (x, y, s, w, b) in enumerate(pts):
            print("V", repr(x), repr(y), repr(s), repr(w), repr(b))
            if b and i + 1 < len(pts):
                c, sa, ea, r = bulge_to_arc((x, y), (pts[i + 1][0], pts[i + 1][1]), b)
                print("ARC", repr(c.x), repr(c.y), repr(r))
    elif t == "IMAGE":
        d = e.image_def
        print("IMAGE", e.dxf.handle, e.dxf.layer, repr(e.dxf.insert.x), repr(e.dxf.insert.y),
              repr(e.dxf.u_pixel.x * e.dxf.image_size.x), repr(e.dxf.v_pixel.y * e.dxf.image_size.y),
              int(e.dxf.image_size.x), int(e.dxf.image_size.y), d.dxf.filename.replace(" ", "%20"),
              e.dxf.get("invisible", 0))
    else:
        print(t, e.dxf.handle, e.dxf.layer)
)PY";

// Fields holds the words after the tag. For a POINT they are handle, layer, x, y and color, so
// Num(2) is x. Num throws std::out_of_range past the end of the fields and std::invalid_argument
// on a word that is not numeric.
struct TEntity {
  std::string Type;
  std::vector<std::string> Fields;
  double Num(size_t i) const { return std::stod(Fields.at(i)); }
};

struct TResult {
  bool Read = false;
  // -1 means no ERRORS line was parsed, for instance when the script failed before printing it.
  // The same holds for Fixes.
  int Errors = -1;
  std::string Seed;
  std::string CLayer;
  std::vector<std::string> Layers;
  std::vector<std::string> ErrorTexts;
  int Fixes = -1;
  std::vector<std::string> FixTexts;
  std::vector<TEntity> Entities; // POINT, LWPOLYLINE, V (vertex of the polyline before), IMAGE, ...
  std::string Raw;
  // Counts lines by tag, not by drawing object. Count("V") is therefore the total number of
  // vertices over all polylines, and Count("ARC") the total number of bulged segments.
  int Count(const std::string &aType) const {
    int n = 0;
    for (auto &e : Entities)
      n += e.Type == aType;
    return n;
  }
};

inline TResult Read(const std::filesystem::path &aFile) {
  cvxtest::TempDir dir;
  cvxtest::WriteFileBytes(dir / "check.py", kScript);
  int status = 0;
  TResult r;
  r.Raw = cvxtest::Shell("/usr/bin/python3 " + cvxtest::Quote((dir / "check.py").string()) + " " +
                             cvxtest::Quote(aFile.string()) + " 2>&1",
                         &status);
  // Read is true only when the status Shell stored is zero. The parse below still runs either way.
  r.Read = status == 0;
  std::istringstream in(r.Raw);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string tag;
    // A blank line leaves tag empty and is dropped by the last branch.
    ls >> tag;
    std::vector<std::string> f;
    std::string w;
    while (ls >> w)
      f.push_back(w);
    // Header tags fill their fields, and std::stoi throws if the count is not a number. A LAYER
    // line keeps the name and appends "(locked)" when the second word is True, so "LAYER walls
    // True" becomes "walls(locked)". Every other non-empty tag, apart from Traceback, is stored as
    // an entity with its words.
    if (tag == "ERRORS" && !f.empty())
      r.Errors = std::stoi(f[0]);
    else if (tag == "FIXES" && !f.empty())
      r.Fixes = std::stoi(f[0]);
    else if (tag == "FIXTEXT")
      r.FixTexts.push_back(f.empty() ? "" : f[0]);
    else if (tag == "ERRTEXT")
      r.ErrorTexts.push_back(f.empty() ? "" : f[0]);
    else if (tag == "SEED")
      r.Seed = f.empty() ? "" : f[0];
    else if (tag == "CLAYER")
      r.CLayer = f.empty() ? "" : f[0];
    else if (tag == "LAYER")
      r.Layers.push_back(f.empty() ? "" : f[0] + (f.size() > 1 && f[1] == "True" ? "(locked)" : ""));
    else if (!tag.empty() && tag != "Traceback")
      r.Entities.push_back({tag, f});
  }
  return r;
}

// Layer names as ezdxf reads them, whatever characters they hold: the
// encoding it read the file in, its audit's error count, the layer table's
// names and each model-space entity's layer, all as UTF-8.
struct TLayerNames {
  // True only when the status Shell stored is zero.
  bool Read = false;
  std::string Encoding;
  // Stays -1 when no ERRORS line was parsed.
  int Errors = -1;
  std::vector<std::string> Table, Entities;
  std::string Raw;
};

inline TLayerNames ReadLayerNames(const std::filesystem::path &aFile) {
  // Prints each name as the hex of its UTF-8 bytes, so a name with spaces is one word and an empty
  // name prints no word at all.
  static const char *script = R"PY(
import sys, ezdxf
doc = ezdxf.readfile(sys.argv[1])
aud = doc.audit()
print("ENCODING", doc.encoding)
print("ERRORS", len(aud.errors))
for l in doc.layers:
    if l.dxf.name != "Defpoints":
        print("T", l.dxf.name.encode("utf-8").hex())
for e in doc.modelspace():
    print("E", e.dxf.layer.encode("utf-8").hex())
)PY";
  cvxtest::TempDir dir;
  cvxtest::WriteFileBytes(dir / "layers.py", script);
  int status = 0;
  TLayerNames r;
  r.Raw = cvxtest::Shell("/usr/bin/python3 " + cvxtest::Quote((dir / "layers.py").string()) + " " +
                             cvxtest::Quote(aFile.string()) + " 2>&1",
                         &status);
  r.Read = status == 0;
  // Turns each pair of hex digits into one byte, so "6130" becomes "a0". A trailing odd digit is
  // dropped, and a pair that is not hex makes std::stoi throw.
  auto unhex = [](const std::string &aHex) {
    std::string out;
    for (size_t i = 0; i + 1 < aHex.size(); i += 2)
      out += char(std::stoi(aHex.substr(i, 2), nullptr, 16));
    return out;
  };
  std::istringstream in(r.Raw);
  std::string tag, value;
  // The >> skips newlines and blank lines before each tag. std::getline then takes the rest of
  // that same line as the value.
  while (in >> tag) {
    // An empty name prints no value: the rest of the line is empty.
    std::getline(in, value);
    // Strips the space print put after the tag. For a value of only spaces, find_first_not_of
    // returns npos and the erase clears the string.
    value.erase(0, value.find_first_not_of(' '));
    if (tag == "ENCODING")
      r.Encoding = value;
    else if (tag == "ERRORS")
      r.Errors = std::stoi(value);
    else if (tag == "T")
      r.Table.push_back(unhex(value));
    else if (tag == "E")
      r.Entities.push_back(unhex(value));
  }
  return r;
}

} // namespace dxfcheck

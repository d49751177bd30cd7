#pragma once
// Catalogs of the versions 10000, 11000 and 12000: read, shown and saved in
// place (transform and up layer); new files are never written in them.
#include "scans/ScanPointsCatalog.h"

// What the three older layouts share: the plain header, 20-byte records with
// absolute coordinates, the opening skeleton and saving.
class TScanPointsCatalogOld : public TScanPointsCatalog {
public:
  void Open(bool aOpenHeader) override;
  void Save() override;
  // Maps the index lists of all levels 1 and up of a cube (10000, 11000).
  void InitLayersAll(int32_t aCubeNumber) override;
  void InitLayerData(int32_t aCubeNumber, int32_t aLayerNumber, int32_t aSessionNumber,
                     TDataMapType aMapType) override;

protected:
  // Bytes of one cube-table entry.
  virtual int64_t CubeEntrySize() const = 0;
  // Byte offset of level-0 session aSession of a cube.
  virtual int64_t SessionStart(const TScanPointsCube &aCube, int32_t aLayer, int32_t aSession) const = 0;
  // Levels 1 and up are index lists (10000, 11000) rather than prefixes.
  virtual bool IndexedLevels() const = 0;
  // Bytes in front of an index list (the 10000 level header).
  virtual int64_t ListLead() const = 0;
  // Checks a cube's figures against the file; false refuses the file.
  virtual bool CubeFits(const TScanPointsCube &aCube) const = 0;
  // 10000 creates its cubes from the table while the file is first mapped.
  virtual bool CreateCubesFromTable() { return true; }
  // 10000 reads the level headers after the cube header.
  virtual void ReadLevelHeaders(int32_t) {}
  bool MapIndexList(TScanPointsCube &aCube, int32_t aLayer);
};

class TScanPointsCatalog_1_0 : public TScanPointsCatalogOld {
public:
  TScanPointsCatalog_1_0();
  void ReadCubeInfo(int32_t aNumber) override;
  void InitCube(int32_t aNumber) override;
  void InitLayerHeader(int32_t aCubeNumber, int32_t aLayerNumber) override;

protected:
  int64_t CubeEntrySize() const override { return kCubeEntrySize10; }
  int64_t SessionStart(const TScanPointsCube &aCube, int32_t aLayer, int32_t aSession) const override;
  bool IndexedLevels() const override { return true; }
  int64_t ListLead() const override { return 16; }
  bool CubeFits(const TScanPointsCube &aCube) const override;
  bool CreateCubesFromTable() override;
  void ReadLevelHeaders(int32_t aCube) override;
};

class TScanPointsCatalog_1_1 : public TScanPointsCatalogOld {
public:
  TScanPointsCatalog_1_1();
  void ReadCubeInfo(int32_t aNumber) override;
  void InitCube(int32_t aNumber) override;

protected:
  int64_t CubeEntrySize() const override { return CubeEntrySize11(FLayerCount); }
  int64_t SessionStart(const TScanPointsCube &aCube, int32_t aLayer, int32_t aSession) const override;
  bool IndexedLevels() const override { return true; }
  int64_t ListLead() const override { return 0; }
  bool CubeFits(const TScanPointsCube &aCube) const override;
};

class TScanPointsCatalog_1_2 : public TScanPointsCatalogOld {
public:
  TScanPointsCatalog_1_2();
  void ReadCubeInfo(int32_t aNumber) override;
  void InitCube(int32_t aNumber) override;

protected:
  int64_t CubeEntrySize() const override { return CubeEntrySize20(FLayerCount); }
  int64_t SessionStart(const TScanPointsCube &aCube, int32_t aLayer, int32_t aSession) const override;
  bool IndexedLevels() const override { return false; }
  int64_t ListLead() const override { return 0; }
  bool CubeFits(const TScanPointsCube &aCube) const override;
};

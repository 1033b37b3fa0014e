#!/usr/bin/env python3
"""Generates drive_db_tables.cpp: the drive database (product texts by driver
class id, the ATAPI adapter names) and the per-model parameter table of every
driver class id, from the engine's design text.

Usage: gen_drive_db.py <design text.md> <output .cpp>
Run once when the design text changes; the output is committed.
"""
import re
import sys


def section(text, marker):
    """The top-level section (from one '# ' heading to the next) holding the marker."""
    at = text.find(marker)
    if at < 0:
        sys.exit('marker not found: %s' % marker)
    start = text.rfind('\n# ', 0, at) + 1
    end = text.find('\n# ', at)
    return text[start: end if end >= 0 else len(text)]


# Text that singles out each section the tables come from.
DATABASE = '`AtapiAdapterNames`:'
GENERIC_READERS = '| class id | family | reader flags | raw block size | products'
MMC_RECORDERS = '| group | slot 11 | slot 35 | slot 36 | other | models |'
CDU920 = '| class id | products | reader flags | top read speed index | recorder flags | top write speed index |'
CW7501 = '| class id | family | products | top read speed index | top write speed index |'
XRW2010 = '| class id | products | raw block size | recorder flag 0x100 | top write speed index | slot 11 |'
CDD2000 = '| class id | products | reader flags | raw block size | top read speed index | recorder flags |'
VENDOR_READERS = '| family | class id | products'


def ids(cell):
    """'8, 9, 16-20' -> [8, 9, 16, 17, 18, 19, 20]"""
    out = []
    for part in re.split(r',\s*', cell.strip()):
        part = part.strip()
        if not part:
            continue
        r = re.fullmatch(r'(\d+)\s*-\s*(\d+)', part)
        if r:
            out.extend(range(int(r.group(1)), int(r.group(2)) + 1))
        else:
            out.append(int(part))
    return out


def rows(sec, first_cell_pattern):
    """Table rows of a section whose first cell matches the pattern."""
    result = []
    for line in sec.splitlines():
        if not line.startswith('|') or line.startswith('|---'):
            continue
        cells = [c.strip() for c in line.strip().strip('|').split('|')]
        if re.fullmatch(first_cell_pattern, cells[0]):
            result.append(cells)
    return result


def flags(cell):
    cell = cell.strip()
    if cell in ('none', '-', ''):
        return 0
    v = 0
    for f in re.split(r',\s*', cell):
        v |= int(f, 0)
    return v


def c_string(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"') + '"'


FAMILIES = {
    'CScsiDevice': 'ScsiDevice',
    'CDiscTransporter': 'DiscTransporter',
    'CScsiCdReader': 'ScsiCdReader',
    'CMmcReader': 'MmcReader',
    'CMmcRecorder': 'MmcRecorder',
    'CCdd2000Recorder': 'Cdd2000Recorder',
    'CXrw2010Recorder': 'Xrw2010Recorder',
    'CCw7501Recorder': 'Cw7501Recorder',
    'CCdr100Recorder': 'Cdr100Recorder',
    'CCdu920Recorder': 'Cdu920Recorder',
    'CCr503Reader': 'Cr503Reader',
    'CDrive500Reader': 'Drive500Reader',
    'CDrm602Reader': 'Drm602Reader',
    'CPx4xReader': 'Px4xReader',
    'CCdu561Reader': 'Cdu561Reader',
    'CXm3401Reader': 'Xm3401Reader',
}


def main():
    text = open(sys.argv[1], encoding='utf-8').read()
    db = section(text, DATABASE)

    # ---- product texts by class id, in table order
    products = []  # (class id, product)
    listing = db[db.index('Product texts by driver class id'):]
    for line in listing.splitlines():
        if products and line.startswith('**'):
            break
        if not line.startswith('- '):
            continue
        # Every line of the listing is one class id and its quoted texts,
        # nothing else: a line of another form would drop or merge rows.
        m = re.fullmatch(r'- (\d+): ("[^"]*"(?:, "[^"]*")*)', line.rstrip())
        if not m:
            sys.exit('product line not understood: %r' % line)
        cid = int(m.group(1))
        for p in re.findall(r'"([^"]*)"', m.group(2)):
            if not 0 < len(p) <= 16 or p != p.strip():
                sys.exit('bad product text %r' % p)
            products.append((cid, p))

    # ---- ATAPI adapter names
    m = re.search(r'^`AtapiAdapterNames`:(.*)$', db, re.M)
    atapi = [a for a in re.findall(r'"([^"]*)"', m.group(1))]
    count = int(re.search(r'a list of (\d+) host adapter', m.group(1)).group(1))
    if len(atapi) != count:
        sys.exit('ATAPI names: %d, expected %d' % (len(atapi), count))

    # ---- family of every class id
    family = {}
    for cells in rows(db, r'[\d,\s-]+'):
        names = re.findall(r'`(C\w+)`', cells[1])
        if not names or names[0] not in FAMILIES:
            continue
        for cid in ids(cells[0]):
            family[cid] = FAMILIES[names[0]]

    # ---- model parameters: class id -> dict
    model = {}

    def put(cid, **kw):
        d = model.setdefault(cid, dict(reader=0, raw=0, top_read=0, recorder=0, top_write=0,
                                       fix='None', leadout='None', underrun='None', extra=[]))
        d.update(kw)

    # generic and MMC readers
    for cells in rows(section(text, GENERIC_READERS), r'\d+'):
        if len(cells) >= 4 and re.fullmatch(r'0x[0-9A-Fa-f]+', cells[2]):
            put(int(cells[0]), reader=int(cells[2], 0), raw=int(cells[3]))

    # MMC recorder models by variant group
    fixes = {'none': 'None', 'Q': 'QSubcode', 'Q-rev': 'QSubcodeFromRev104'}
    underruns = {'BUFE': 'Bufe', 'page 0x30': 'Page30', 'none': 'None'}
    for cells in rows(section(text, MMC_RECORDERS), r'\d+'):
        if len(cells) != 6:
            continue
        extra = []
        if 'plain SCSI reads' in cells[4]:
            extra.append('PlainScsiReads')
        if 'second disc-at-once set' in cells[4]:
            extra.append('SecondDaoSet')
        if 'vendor write' in cells[4]:
            extra.append('VendorWrite')
        for cid, rf, tw in re.findall(r'(\d+) \((0x[0-9A-Fa-f]+), (\d+)\)', cells[5]):
            put(int(cid), reader=0x01, raw=2352, recorder=int(rf, 16), top_write=int(tw),
                fix=fixes[cells[1]], leadout=cells[2], underrun=underruns[cells[3]], extra=extra)

    # CDU920S family
    for cells in rows(section(text, CDU920), r'\d+'):
        if len(cells) == 6 and cells[1].startswith('"'):
            put(int(cells[0]), reader=int(cells[2], 0), raw=2352, top_read=int(cells[3]),
                recorder=int(cells[4], 0), top_write=int(cells[5]))

    # CW-7501 and CDR100 families
    for cells in rows(section(text, CW7501), r'\d+'):
        if len(cells) == 5 and cells[1].startswith('`'):
            put(int(cells[0]), reader=0x01, raw=2352, top_read=int(cells[3]),
                top_write=int(cells[4]))

    # XR-W2010 family
    xfix = {'nothing': 'None', 'Q reorder': 'QReorder',
            'Q reorder when the revision is not below "1.0F"': 'QReorderFromRev10F'}
    for cells in rows(section(text, XRW2010), r'\d+'):
        if len(cells) == 6 and cells[1].startswith('"'):
            put(int(cells[0]), reader=0x01, raw=int(cells[2]),
                recorder=0x100 if cells[3] == 'yes' else 0, top_write=int(cells[4]),
                fix=xfix[cells[5]])

    # CDD2000 family
    for cells in rows(section(text, CDD2000), r'\d+'):
        if len(cells) == 7 and re.fullmatch(r'0x[0-9A-Fa-f]+', cells[2]):
            put(int(cells[0]), reader=int(cells[2], 0), raw=int(cells[3]), top_read=int(cells[4]),
                recorder=flags(cells[5]), top_write=int(cells[6]))

    # vendor CD-ROM readers
    for cells in rows(section(text, VENDOR_READERS), r'(`\w+`)?'):
        if len(cells) != 6 or not re.match(r'\d', cells[1]):
            continue
        cls = ids(cells[1])
        tops = re.findall(r'\d+', cells[5]) if re.match(r'\d', cells[5]) else []
        for i, cid in enumerate(cls):
            put(cid, reader=int(cells[3], 0), raw=int(cells[4]),
                top_read=int(tops[i]) if tops else 0)
            if family.get(cid) == 'Px4xReader' and cid == 158:
                model[cid]['fix'] = 'QSubcode'

    # families whose slot 11 is fixed for every model
    for cid, fam in family.items():
        if cid in model:
            if fam == 'Xm3401Reader':
                model[cid]['fix'] = 'QReorder'
            elif fam == 'Drm602Reader':
                model[cid]['fix'] = 'QBinaryToBcd'

    # class 68 and 74 build the same model
    if model.get(68) != model.get(74):
        sys.exit('classes 68 and 74 differ')

    # every class id with a product row has a family; every family but the
    # plain device and the transporter has a model row
    for cid, _ in products:
        if cid not in family:
            sys.exit('class %d has products but no family' % cid)
    for cid, fam in family.items():
        if fam not in ('ScsiDevice', 'DiscTransporter') and cid not in model:
            sys.exit('class %d (%s) has no model parameters' % (cid, fam))

    out = []
    w = out.append
    w('// Generated by engine/drivers/gen_drive_db.py; do not edit by hand.')
    w('#include "engine/drivers/drive_db.h"')
    w('')
    for name, sel in (('RecorderTable', lambda c: c <= 127 and c != 11),
                      ('ReaderTable', lambda c: c >= 129),
                      ('TransporterTable', lambda c: c == 11)):
        w('const DriveEntry %s[] = {' % name)
        for cid, p in products:
            if sel(cid):
                w('    {%s, %d},' % (c_string(p), cid))
        w('    {"", 0},')
        w('};')
        w('')
    w('const char* const AtapiAdapterNames[] = {')
    for a in atapi:
        w('    %s,' % c_string(a))
    w('    "",')
    w('};')
    w('')
    w('const DriveModel DriveModelTable[] = {')
    for cid in sorted(family):
        fam = family[cid]
        d = model.get(cid, dict(reader=0, raw=0, top_read=0, recorder=0, top_write=0,
                                fix='None', leadout='None', underrun='None', extra=[]))
        extra = ' | '.join('kModel%s' % e for e in d['extra']) or '0'
        w('    {%d, DriverFamily::%s, 0x%03X, %d, %d, 0x%03X, %d, FixReadVariant::%s, '
          'LeadOutVariant::%s, UnderrunVariant::%s, %s},' % (
              cid, fam, d['reader'], d['raw'], d['top_read'], d['recorder'], d['top_write'],
              d['fix'], d['leadout'], d['underrun'], extra))
    w('};')
    w('const size_t DriveModelCount = sizeof(DriveModelTable) / sizeof(DriveModelTable[0]);')
    open(sys.argv[2], 'w', encoding='utf-8').write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()

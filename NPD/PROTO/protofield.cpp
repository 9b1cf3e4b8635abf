// Definition file fields as text: a value by its name or raw form, in the
// column widths the definition file gives.
#include "NPD/DPU/dpuini.h"
#include "NPD/PROTO/protoout.h"

namespace {

void PutRaw(ProtoLine& t, const _DPUFIELD& f, const uint8_t* bytes, int16_t mode)
{
    if (f.Hex) {
        for (int k = 0; k < f.KeyLen; k++) t.add("%02x", bytes[k]);
        t.add("h");
        int shown = 2 * f.KeyLen + 1;
        if (mode == 1 && shown < f.DescLen) t.add("%*s", f.DescLen - shown, "");
    } else {
        unsigned long long v = 0;
        for (int k = 0; k < f.KeyLen; k++) v = v << 8 | bytes[k];
        t.add("%*llu", 3 * f.KeyLen, v);
    }
}

// The value of field id (declared) in mode 1 or 2.
void PutDeclared(ProtoLine& t, int16_t id, const uint8_t* bytes, int16_t mode)
{
    const _DPUFIELD& f = fieldinfo[id];
    const _DPUDEF* def = DpuIniFindDef(id, bytes);
    if (!def || mode == 2) PutRaw(t, f, bytes, mode);
    const char* name = def ? def->Description : "Unknown";
    if (mode == 2)
        t.add(" (%-*.*s)", f.DescLen, f.DescLen, name);
    else if (def)
        t.add("%-*.*s", f.DescLen, f.DescLen, name);
}

}  // namespace

bool ProtoFormatField(char* out, size_t size, const char* fieldName, const uint8_t* bytes,
                      int avail, int16_t mode)
{
    ProtoLine t(out, int(size));
    const int16_t id = DpuIniFindId(fieldName);
    // A field the definition file does not declare shows its name, so that
    // the user sees which declaration is missing.
    if (id < 0) {
        t.add("<%s?>", fieldName);
        return true;
    }
    if (!bytes || avail < fieldinfo[id].KeyLen) {
        if (mode == 1)
            t.add("%-*s", int(fieldinfo[id].DescLen), PROTO_ENDMARK);
        else
            t.add("%s", PROTO_ENDMARK);
        return false;
    }
    PutDeclared(t, id, bytes, mode);
    return true;
}

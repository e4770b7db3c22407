// Draws the one open sheet through its registry entry.
import { t } from '../i18n';
import { sheetRegistry, type SheetEntry, type SheetKind } from '../sheets/registry';
import { sheetStore } from '../stores/feedback';

// A new output payload draws a new sheet, so a closed sheet's stream never shows in the next.
const payloadIds = new WeakMap<object, number>();
let nextPayloadId = 1;
const payloadKey = (payload: object) => {
  let id = payloadIds.get(payload);
  if (id === undefined) {
    id = nextPayloadId++;
    payloadIds.set(payload, id);
  }
  return id;
};

export function SheetHost() {
  const sheet = sheetStore.s.sheet.value;
  if (!sheet) return null;
  // The registry's type pairs each kind with its own component; the lookup by a kind only
  // known at run time needs the one widening here.
  const entry = sheetRegistry[sheet.kind] as SheetEntry<SheetKind> as unknown as SheetEntry<never>;
  const Component = entry.component;
  const key = sheet.kind === 'output' ? `output:${payloadKey(sheet.payload)}` : sheet.kind;
  return <Component key={key} sheet={sheet as never} title={entry.title ? t(entry.title) : ''} width={entry.width} />;
}

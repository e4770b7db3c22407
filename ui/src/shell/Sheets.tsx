// Draws the one open sheet by its kind.
import { t } from '../i18n';
import { AppearanceSheet } from '../sheets/AppearanceSheet';
import { sheetStore, type Sheet } from '../stores/feedback';
import { OutputSheet } from './OutputSheet';
import { SheetFrame } from './SheetFrame';

// Sheets whose content comes with their own views: until then the frame shows their title
// only, so the sheet can still be closed.
const pendingTitles: Record<string, [string, number]> = {
  clone: ['content.repos.clone', 460],
  auth: ['common.retry', 460],
  stash: ['content.stash', 1040],
  conflicts: ['conflict.title', 1100],
  repoSettings: ['repoSettings.title', 520],
  aiSettings: ['settings.title', 900],
  createTag: ['tags.new', 420],
  branchCompare: ['content.branches.compare', 1040],
  branchSwitch: ['content.bar.currentBranch', 480],
  blame: ['blame.title', 1040],
  renameBranch: ['content.branches.rename', 420],
};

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
  return <SheetView sheet={sheet} />;
}

function SheetView({ sheet }: { sheet: Sheet }) {
  switch (sheet.kind) {
    case 'output':
      return <OutputSheet key={payloadKey(sheet.payload)} payload={sheet.payload} />;
    case 'appearance':
      return <AppearanceSheet />;
    default: {
      const [title, width] = pendingTitles[sheet.kind];
      return (
        <SheetFrame title={t(title)} width={width} onClose={() => sheetStore.close()}>
          <div class="sheet-actions">
            <button type="button" class="btn primary" onClick={() => sheetStore.close()}>
              {t('common.close')}
            </button>
          </div>
        </SheetFrame>
      );
    }
  }
}

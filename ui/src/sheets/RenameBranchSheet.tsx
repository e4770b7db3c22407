// A new name for a branch.
import { useState } from 'preact/hooks';
import { t } from '../i18n';
import { branchStore } from '../stores/branches';
import { sheetStore } from '../stores/feedback';
import { SheetFrame } from '../components/SheetFrame';
import { focusOnMount } from '../components/focusOnMount';
import type { SheetProps } from './registry';

export function RenameBranchSheet(props: SheetProps<'renameBranch'>) {
  const old = props.sheet.branch;
  const [name, setName] = useState(old);
  const trimmed = name.trim();
  const [busy, setBusy] = useState(false);
  // The sheet opens on the branch's own name, which is no other branch's.
  const taken = trimmed !== old && branchStore.nameTaken(trimmed);
  const allowed = trimmed !== '' && trimmed !== old && !taken && !busy;
  const close = () => sheetStore.close();
  // A refusal (a name git does not take) leaves the sheet open on what was typed.
  const save = async () => {
    if (!allowed) return;
    setBusy(true);
    const renamed = await branchStore.rename(old, trimmed);
    setBusy(false);
    if (renamed) close();
  };
  return (
    <SheetFrame title={t('content.branches.rename')} subtitle={old} width={props.width} onClose={close}>
      <label class="field">
        <span class="field-label">{t('content.branches.newName')}</span>
        <input
          ref={focusOnMount}
          type="text"
          class="rename-field"
          value={name}
          onInput={(e) => setName(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void save();
          }}
        />
      </label>
      {taken && <p class="sheet-hint field-error">{t('content.branches.nameTaken')}</p>}
      <div class="sheet-actions">
        <button type="button" class="btn" onClick={close}>
          {t('common.cancel')}
        </button>
        <button type="button" class="btn primary" disabled={!allowed} onClick={() => void save()}>
          {t('common.save')}
        </button>
      </div>
    </SheetFrame>
  );
}

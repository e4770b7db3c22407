// A new tag on a commit (HEAD when none is given), annotated or lightweight.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../i18n';
import { sheetStore } from '../stores/feedback';
import { taggingStore } from '../stores/tagging';
import { SheetFrame } from '../components/SheetFrame';
import { focusOnMount } from '../components/focusOnMount';
import type { SheetProps } from './registry';

export function CreateTagSheet(props: SheetProps<'createTag'>) {
  const [oid, setOid] = useState<string | null>(props.sheet.oid);
  const [name, setName] = useState('');
  const [annotated, setAnnotated] = useState(true);
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (props.sheet.oid !== null) return;
    let open = true;
    void taggingStore.headCommit().then((head) => {
      if (open) setOid(head);
    });
    return () => {
      open = false;
    };
  }, [props.sheet.oid]);
  const close = () => sheetStore.close();
  // The sheet stays open on a refusal, its notice below the fields and what was typed kept,
  // so the name can be mended; it closes once the tag exists.
  const create = async () => {
    if (name.trim() === '' || oid === null || busy) return;
    setBusy(true);
    const made = await taggingStore.create(name, oid, annotated ? message : null);
    setBusy(false);
    if (made) close();
  };
  return (
    <SheetFrame
      title={t('tags.create')}
      subtitle={oid !== null ? t('tags.createSheet.subtitle', { oid: oid.slice(0, 7) }) : undefined}
      width={props.width}
      onClose={close}
    >
      <label class="field">
        <span class="field-label">{t('tags.name')}</span>
        <input
          ref={focusOnMount}
          type="text"
          class="tag-name-field"
          placeholder={t('tags.namePlaceholder')}
          value={name}
          onInput={(e) => setName(e.currentTarget.value)}
        />
      </label>
      <label class="check">
        <input type="checkbox" class="tag-annotated" checked={annotated} onChange={(e) => setAnnotated(e.currentTarget.checked)} />
        {t('tags.annotatedToggle')}
      </label>
      <p class="sheet-hint">{t('tags.annotatedHint')}</p>
      <label class="field">
        <span class="field-label">{t('tags.message')}</span>
        <textarea
          class="tag-message"
          rows={3}
          spellcheck
          placeholder={t('tags.messagePlaceholder')}
          disabled={!annotated}
          value={message}
          onInput={(e) => setMessage(e.currentTarget.value)}
        />
      </label>
      <div class="sheet-actions">
        <button type="button" class="btn" onClick={close}>
          {t('common.cancel')}
        </button>
        <button type="button" class="btn primary" disabled={name.trim() === '' || oid === null || busy} onClick={() => void create()}>
          {t('tags.create')}
        </button>
      </div>
    </SheetFrame>
  );
}

// Clone a repository from an address into a folder chosen next.
import { useState } from 'preact/hooks';
import { t } from '../i18n';
import { sheetStore } from '../stores/feedback';
import { repositoriesStore } from '../stores/repositories';
import { SheetFrame } from '../components/SheetFrame';
import { focusOnMount } from '../components/focusOnMount';
import type { SheetProps } from './registry';

export function CloneSheet(props: SheetProps<'clone'>) {
  const [url, setUrl] = useState('');
  const close = () => sheetStore.close();
  const clone = async () => {
    if (url.trim() === '') return;
    // The sheet closes once the folder is chosen and the clone is queued.
    if (await repositoriesStore.chooseFolderAndClone(url)) close();
  };
  return (
    <SheetFrame title={t('content.clone.title')} subtitle={t('content.clone.subtitle')} width={props.width} onClose={close}>
      <input
        ref={focusOnMount}
        type="text"
        class="clone-url"
        placeholder={t('content.clone.urlPlaceholder')}
        value={url}
        onInput={(e) => setUrl(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') void clone();
        }}
      />
      <div class="sheet-actions">
        <button type="button" class="btn" onClick={close}>
          {t('common.cancel')}
        </button>
        <button type="button" class="btn primary" disabled={url.trim() === ''} onClick={() => void clone()}>
          {t('content.clone.chooseFolderAndClone')}
        </button>
      </div>
    </SheetFrame>
  );
}

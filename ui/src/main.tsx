import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import './styles/app.css';
import appIcon from './assets/app-icon.png';
import { appVersion, dragRegion } from './api/framework';

export { invoke } from './api/framework';

function App() {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    appVersion().then(setVersion, () => setVersion(null));
  }, []);
  return (
    <div class="app-shell">
      <header class="top-bar" {...dragRegion}>
        <img src={appIcon} alt="" />
        <span>Tarnwick</span>
        {version && <span class="version">v{version}</span>}
      </header>
      <main class="empty-state" />
    </div>
  );
}

render(<App />, document.getElementById('root')!);

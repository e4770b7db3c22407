import { render } from 'preact';
import './styles/app.css';
import { App } from './shell/App';
import { warmUp } from './shell/warmUp';

// The opener shim imports the command call from this module.
export { invoke } from './api/framework';

render(<App />, document.getElementById('root')!);
warmUp();
